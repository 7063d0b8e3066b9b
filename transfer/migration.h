#pragma once

#include "transfer/account.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Transfer QR codes of other authenticators: otpauth-migration://offline?data=BASE64, where the
// data is a protocol-buffer message with the accounts of one code. A large transfer is split
// over several codes, told apart by the batch fields.
namespace kestrim::transfer {

inline constexpr std::size_t kMaxMigrationLinkLength = 64 * 1024;
inline constexpr std::size_t kMaxMigrationAccounts = 1000;

struct MigrationBatch {
    std::int64_t size = 1;  // number of codes in the transfer
    std::int64_t index = 0; // this code's place, from 0
    std::int64_t id = 0;    // the same for every code of one transfer
};

struct MigrationPayload {
    ImportPreview preview;
    MigrationBatch batch;
};

bool isMigrationLink(std::string_view text);

// nullopt when the text is not such a link or its payload is not a well-formed message (then
// nothing of it is taken). Accounts that cannot be imported are listed as skipped.
std::optional<MigrationPayload> readMigrationLink(std::string_view link);
std::optional<MigrationPayload> readMigrationPayload(std::span<const std::uint8_t> message);

} // namespace kestrim::transfer
