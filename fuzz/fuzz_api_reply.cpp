// The API client's reply decoding: any body under any Content-Type either gives a JSON object
// or a failure with its reason, never both, and the reply readers accept whatever object came.
#include "cloud/api_client.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

// Input: the Content-Type header (a length-prefixed string), then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string contentType = input.ConsumeRandomLengthString(128);
    const std::string body = input.ConsumeRemainingBytesAsString();
    const kestrim::ApiResult result = kestrim::ApiClient::parseReply(
        QByteArray::fromStdString(body), QByteArray::fromStdString(contentType));
    if (result.ok() != (result.failure == kestrim::ApiFailure::None) ||
        result.ok() == !result.error.isEmpty())
        std::abort();
    if (result.ok()) {
        kestrim::replySucceeded(*result.reply);
        for (const char* key : {"success", "error", "msg", "vault", "iv"})
            kestrim::replyText(*result.reply, QString::fromLatin1(key));
    }
    return 0;
}
