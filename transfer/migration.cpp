#include "transfer/migration.h"

#include "transfer/encoding.h"

#include <algorithm>
#include <openssl/crypto.h>

namespace kestrim::transfer {

namespace {

constexpr std::string_view kPrefix = "otpauth-migration://offline?";

// A bounded reader of the protocol-buffer wire format: varints, length-delimited fields and
// fixed-size fields, nothing read past the end.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes) {}

    bool atEnd() const { return m_pos >= m_bytes.size(); }

    // Seven bits per byte, lowest group first, the high bit set while more follow: AC 02 gives
    // 0x2C + (2 << 7) = 300. A tenth byte that still asks for more ends in nullopt.
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size())
                return std::nullopt;
            const std::uint8_t b = m_bytes[m_pos++];
            value |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return value;
        }
        return std::nullopt;
    }

    // Compares with what is left instead of adding to m_pos, since a huge size taken from the
    // message could wrap the sum. The result is a view, not a copy.
    std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t size) {
        if (size > m_bytes.size() - m_pos)
            return std::nullopt;
        auto out = m_bytes.subspan(m_pos, static_cast<std::size_t>(size));
        m_pos += static_cast<std::size_t>(size);
        return out;
    }

    // Skips a field of the given wire type; false when the type is unknown or the data ends.
    bool skip(std::uint32_t wireType) {
        // The wire type alone tells how long a field is, so unfamiliar field numbers can be passed
        // over. Group types 3 and 4 reach the default and end the parse.
        switch (wireType) {
        case 0:
            return varint().has_value();
        case 1:
            return bytes(8).has_value();
        case 2: {
            const auto size = varint();
            return size && bytes(*size).has_value();
        }
        case 5:
            return bytes(4).has_value();
        default:
            return false;
        }
    }

private:
    // Not owned: the message must outlive the reader and the spans bytes() hands out.
    std::span<const std::uint8_t> m_bytes;
    // Stays at or below m_bytes.size(), so the subtraction in bytes() cannot wrap.
    std::size_t m_pos = 0;
};

struct Field {
    std::uint32_t number;
    std::uint32_t wireType;
};

// The key is the field number shifted left by three, plus the wire type: 0x0A gives field 1, type
// 2. The upper bound keeps the 32-bit cast from dropping bits.
std::optional<Field> tag(WireReader& reader) {
    const auto key = reader.varint();
    if (!key || (*key >> 3) == 0 || (*key >> 3) > 0xFFFFFFFFu)
        return std::nullopt;
    return Field{static_cast<std::uint32_t>(*key >> 3), static_cast<std::uint32_t>(*key & 7)};
}

std::string text(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One account message; nullopt when it is not well formed.
std::optional<OtpFields> readParameters(std::span<const std::uint8_t> message) {
    WireReader reader(message);
    OtpFields fields;
    fields.type = "totp";
    bool hasSecret = false;
    while (!reader.atEnd()) {
        const auto field = tag(reader);
        if (!field)
            return std::nullopt;
        // A known number with another wire type goes to skip() below. Number 0 was refused by
        // tag(), and of a repeated field the last value stays.
        if (field->wireType == 2 && field->number <= 3) {
            const auto size = reader.varint();
            const auto value = size ? reader.bytes(*size) : std::nullopt;
            if (!value)
                return std::nullopt;
            if (field->number == 1) {
                fields.secret = base32Encode(*value);
                hasSecret = !value->empty();
            } else if (field->number == 2) {
                fields.account = text(*value);
            } else {
                fields.issuer = text(*value);
            }
        } else if (field->wireType == 0 && field->number >= 4 && field->number <= 6) {
            const auto value = reader.varint();
            if (!value)
                return std::nullopt;
            if (field->number == 4) {
                // 0 unspecified, 1 SHA-1, 2 SHA-256, 3 SHA-512, 4 MD5
                static constexpr const char* kNames[] = {"SHA1", "SHA1", "SHA256", "SHA512", "MD5"};
                // Larger values must not index the table. Like digits 0 and type "other" below,
                // "unknown" is left for toTokenEntry to judge.
                fields.algorithm = *value < 5 ? kNames[*value] : "unknown";
            } else if (field->number == 5) {
                // 0 unspecified, 1 six digits, 2 eight digits
                fields.digits = *value <= 1 ? 6 : *value == 2 ? 8 : 0;
            } else {
                // 0 unspecified, 1 HOTP, 2 TOTP
                fields.type = *value == 1 ? "hotp" : *value == 2 || *value == 0 ? "totp" : "other";
            }
        } else if (!reader.skip(field->wireType)) {
            return std::nullopt;
        }
    }
    if (!hasSecret)
        fields.secret.clear();
    // The name often repeats the issuer as a prefix ("Issuer:account").
    if (!fields.issuer.empty() && fields.account.starts_with(fields.issuer + ":"))
        fields.account = std::string(trimmed(fields.account.substr(fields.issuer.size() + 1)));
    else if (fields.issuer.empty())
        if (const auto colon = fields.account.find(':'); colon != std::string::npos) {
            // The issuer comes first because the next line overwrites the text it is cut from:
            // "Acme: bob" becomes Acme and bob.
            fields.issuer = std::string(trimmed(fields.account.substr(0, colon)));
            fields.account = std::string(trimmed(fields.account.substr(colon + 1)));
        }
    return fields;
}

} // namespace

bool isMigrationLink(std::string_view text) {
    return startsWithNoCase(trimmed(text), kPrefix);
}

std::optional<MigrationPayload> readMigrationPayload(std::span<const std::uint8_t> message) {
    WireReader reader(message);
    MigrationPayload payload;
    std::size_t position = 0;
    while (!reader.atEnd()) {
        const auto field = tag(reader);
        if (!field)
            return std::nullopt;
        if (field->number == 1 && field->wireType == 2) {
            const auto size = reader.varint();
            const auto body = size ? reader.bytes(*size) : std::nullopt;
            // The position starts at 1 and also counts accounts that end up skipped, so it names
            // the place in the message. The 1001st account rejects the whole payload.
            if (!body || ++position > kMaxMigrationAccounts)
                return std::nullopt;
            const auto fields = readParameters(*body);
            if (!fields) {
                // The reader already stands behind this body, so the accounts after it can still
                // be read.
                payload.preview.skipped.push_back({position, {}, SkipReason::Broken});
                continue;
            }
            Conversion converted = toTokenEntry(*fields);
            if (converted.ok())
                payload.preview.entries.push_back(std::move(converted.entry));
            else
                payload.preview.skipped.push_back(
                    {position, accountLabel(fields->issuer, fields->account), converted.reason});
        } else if (field->wireType == 0 && field->number >= 2 && field->number <= 5) {
            const auto value = reader.varint();
            if (!value)
                return std::nullopt;
            // The cap keeps values of 2^63 and above from turning negative in the cast. The id
            // bypasses it: a negative id arrives sign-extended to 64 bits, so -5 comes as 2^64 - 5
            // and its low 32 bits give -5 again. Field 2 is consumed but not stored.
            const auto number =
                static_cast<std::int64_t>(std::min<std::uint64_t>(*value, 1u << 30));
            if (field->number == 3)
                payload.batch.size = number;
            else if (field->number == 4)
                payload.batch.index = number;
            else if (field->number == 5)
                payload.batch.id = static_cast<std::int64_t>(static_cast<std::int32_t>(*value));
        } else if (!reader.skip(field->wireType)) {
            return std::nullopt;
        }
    }
    return payload;
}

std::optional<MigrationPayload> readMigrationLink(std::string_view link) {
    link = trimmed(link);
    if (link.size() > kMaxMigrationLinkLength || !isMigrationLink(link))
        return std::nullopt;
    std::string_view query = link.substr(kPrefix.size());
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (!pair.starts_with("data="))
            continue;
        // '+' belongs to Base64 here; a space that replaced it on the way is taken back.
        auto encoded = percentDecode(pair.substr(5), false);
        if (!encoded)
            return std::nullopt;
        std::replace(encoded->begin(), encoded->end(), ' ', '+');
        auto message = base64Decode(*encoded);
        if (!message)
            return std::nullopt;
        auto payload = readMigrationPayload(*message);
        // Both buffers hold the secrets, and the payload keeps no view into them, so they are
        // wiped before being freed. A plain memset here could be optimised away.
        OPENSSL_cleanse(message->data(), message->size());
        OPENSSL_cleanse(encoded->data(), encoded->size());
        return payload;
    }
    return std::nullopt;
}

} // namespace kestrim::transfer
