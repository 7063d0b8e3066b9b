#pragma once

#include "core/vault.h"
#include "transfer/account.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// otpauth:// links (the Key URI format):
//   otpauth://TYPE/LABEL?secret=BASE32&issuer=ISSUER&algorithm=SHA1&digits=6&period=30
// LABEL is "ISSUER:ACCOUNT" or "ACCOUNT", percent-encoded.
namespace kestrim::transfer {

// Longer links are not read at all.
inline constexpr std::size_t kMaxLinkLength = 8192;

bool isOtpauthLink(std::string_view text);

// The fields of a link as written; nullopt when the text is not a well-formed otpauth link
// (wrong scheme, no type, broken percent-encoding, too long). Missing parameters keep
// OtpFields' defaults; a digits or period value that is not a whole number becomes 0, which
// toTokenEntry refuses. The issuer parameter wins over the label's issuer prefix.
std::optional<OtpFields> parseOtpauthFields(std::string_view link);

// A link turned into an entry, or why it cannot be one (Broken for anything that is not a
// well-formed link). The entry dialog fills itself from the entry.
Conversion parseOtpauthUri(std::string_view link);

// The link for an entry: label "NAME:USERNAME" (or "NAME"), the parameters secret, issuer
// (the name), algorithm, digits and period, read with the app's defaults. nullopt when the
// entry has no usable secret or the link would be longer than kMaxLinkLength. The web domain
// has no place in the format and is not written.
std::optional<std::string> buildOtpauthUri(const TokenEntry& entry);

// The plain export: one link per entry, in vault order, each line ended by "\n". Entries
// without a usable secret have no link; their positions (from 0) are listed in `leftOut`.
struct LinkListExport {
    std::string text;
    std::vector<std::size_t> leftOut;
};
LinkListExport writeLinkList(const Vault& vault);

} // namespace kestrim::transfer
