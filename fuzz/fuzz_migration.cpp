// Transfer payloads, raw and as links.
#include "transfer/encoding.h"
#include "transfer/migration.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrim::transfer::readMigrationPayload({data, size});
    // Encoding the bytes as Base64 first lets input reach the payload reader through the link's
    // data parameter.
    const std::string link =
        "otpauth-migration://offline?data=" + kestrim::transfer::base64Encode({data, size});
    const auto viaLink = kestrim::transfer::readMigrationLink(link);
    (void)viaLink;
    // Here the input is the whole link, so malformed link text is tried too.
    kestrim::transfer::readMigrationLink(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
