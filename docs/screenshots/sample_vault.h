#pragma once

#include <QString>
#include <cstdint>

namespace kestrim::shots {

// A fixed moment for the screenshots: every 30- and 60-second code has 14 seconds left.
// Milliseconds since the Unix epoch.
inline constexpr std::int64_t kSampleTimeMs = 1718000026'000;

// A vault document with a handful of made-up accounts: brands from the brand table, plain
// domains that fall back to favicons and entries without a domain (letter badges); 6 and 8
// digits, 30- and 60-second periods, one entry without a user name.
QString sampleVaultDocument();

// A vault document of `count` made-up accounts cycling through the same kinds of entries, each
// with its own secret.
QString generatedVaultDocument(int count);

} // namespace kestrim::shots
