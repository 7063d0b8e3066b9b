// The API client's reply decoding: any body under any Content-Type either gives a JSON object
// or a failure with its reason, never both, and the reply readers accept whatever object came.
// The body is read as it came where that is the same, so parseReply must answer exactly what
// parsing the body's decoded text answers (the same object, or the same error at the same offset
// of that text), and must leave the caller's body alone.
#include "cloud/api_client.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

// Input: the Content-Type header (a length-prefixed string), then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string contentType = input.ConsumeRandomLengthString(128);
    const std::string body = input.ConsumeRemainingBytesAsString();
    const QByteArray bodyBytes = QByteArray::fromStdString(body);
    const QByteArray type = QByteArray::fromStdString(contentType);
    const kestrim::ApiResult result = kestrim::ApiClient::parseReply(bodyBytes, type);
    if (result.ok() != (result.failure == kestrim::ApiFailure::None) ||
        result.ok() == !result.error.isEmpty())
        std::abort();
    if (bodyBytes != QByteArray::fromStdString(body))
        std::abort();
    if (result.ok()) {
        kestrim::replySucceeded(*result.reply);
        for (const char* key : {"success", "error", "msg", "vault", "iv"})
            kestrim::replyText(*result.reply, QString::fromLatin1(key));
    }

    QJsonParseError error;
    const QJsonDocument text =
        QJsonDocument::fromJson(kestrim::ApiClient::decodeBody(bodyBytes, type).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        if (result.failure != kestrim::ApiFailure::NotJson ||
            !result.error.contains(error.errorString()) ||
            !result.error.endsWith(QStringLiteral("(at offset %1)").arg(error.offset)))
            std::abort();
    } else if (text.isObject() != result.ok() || (result.ok() && text.object() != *result.reply)) {
        std::abort();
    }
    return 0;
}
