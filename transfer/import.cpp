/*
 * Turns other apps' exports, link lists, QR texts and the app's own backups into a preview of
 * entries to add. readImport has detectFormat judge the bytes by their shape and passes them to
 * that format's reader, which checks the shape again and decrypts where needed. JSON formats then
 * run each list element through an item function into OtpFields, which toTokenEntry converts. An
 * account that cannot be converted goes to the skipped list with its position; a failure of the
 * file as a whole returns a status and an empty preview. No mutable state is kept between calls.
 */
#include "transfer/import.h"

#include "transfer/backup.h"
#include "transfer/crypto.h"
#include "transfer/encoding.h"
#include "transfer/migration.h"
#include "transfer/otpauth.h"

#include <nlohmann/json.hpp>

namespace kestrim::transfer {

namespace {

using Json = nlohmann::json;

// Deeper nesting than any export format uses is refused before parsing.
constexpr int kMaxJsonDepth = 32;
// More accounts than this in one file are refused as malformed.
constexpr std::size_t kMaxAccounts = 10000;

// The count is not read from the file, so it must equal the one used for sealing; any other value
// derives a different key.
constexpr std::uint32_t kTwoFasIterations = 10000;
// scrypt bounds for Aegis password slots: Aegis writes N = 2^15, r = 8, p = 1.
constexpr std::uint64_t kMaxScryptN = 1u << 20;
constexpr std::uint64_t kMaxScryptR = 32;
constexpr std::uint64_t kMaxScryptP = 16;
// Each password slot tried can cost a full scrypt run, so this bounds the time a file with many
// slots can take.
constexpr std::size_t kMaxPasswordSlots = 16;

// Brackets inside strings do not count, and escapes are followed so that \" does not end a string.
// With a limit of 32 the 33rd open bracket fails. Whether the brackets match is left to the
// parser.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<Json> parseJson(std::string_view text) {
    if (!nestingWithin(text, kMaxJsonDepth))
        return std::nullopt;
    // With the last argument false, bad JSON gives a discarded value instead of an exception.
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// A JSON null counts as absent, and so does any member of something that is not an object. The
// pointer refers into `object` and is valid only as long as that lives.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A string member, or a number written as text; empty otherwise.
std::string textOf(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value)
        return {};
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_number_integer())
        return value->dump();
    return {};
}

// An integer member (a JSON integer or a string of digits); `fallback` when absent, 0 (which
// the conversion refuses) when present but not a whole number in range.
std::int64_t integerOf(const Json& object, const char* name, std::int64_t fallback) {
    const Json* value = member(object, name);
    if (!value)
        return fallback;
    // Unsigned values also pass this test; one too large for int64_t turns negative in the
    // conversion and so becomes 0. For "digits" with fallback 6: 8 and "8" give 8, 8.5 gives 0,
    // and null gives 6.
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        return v >= 0 && v <= 1'000'000 ? v : 0;
    }
    if (value->is_string()) {
        const auto parsed = parseInteger(value->get<std::string>());
        return parsed && *parsed >= 0 && *parsed <= 1'000'000 ? *parsed : 0;
    }
    return 0;
}

// The preview is left empty on purpose of the callers: entries gathered before a file-wide failure
// are not handed out.
ImportResult failed(ImportStatus status, ImportFormat format) {
    return ImportResult{status, format, {}};
}

// Adds exactly one element, to either entries or skipped, so the sizes of the two lists together
// count the accounts seen.
void addConverted(ImportPreview& preview, std::size_t position, const OtpFields& fields) {
    Conversion converted = toTokenEntry(fields);
    if (converted.ok())
        preview.entries.push_back(std::move(converted.entry));
    else
        preview.skipped.push_back(
            {position, accountLabel(fields.issuer, fields.account), converted.reason});
}

// One text as a link. False when it is neither kind of link (nothing is added then).
bool addLink(ImportPreview& preview, std::size_t position, std::string_view text) {
    // One migration link can carry many accounts, so its whole preview is merged here instead of
    // going through addConverted.
    if (isMigrationLink(text)) {
        auto payload = readMigrationLink(text);
        // A broken payload still counts as a link: returning true keeps the caller from reporting
        // the input as unrecognized.
        if (!payload) {
            preview.skipped.push_back({position, {}, SkipReason::Broken});
            return true;
        }
        for (auto& entry : payload->preview.entries)
            preview.entries.push_back(std::move(entry));
        for (auto& item : payload->preview.skipped)
            preview.skipped.push_back({position, std::move(item.label), item.reason});
        return true;
    }
    if (!isOtpauthLink(text))
        return false;
    // As above, a link that cannot be parsed is recorded as Broken and still counts as found.
    const auto fields = parseOtpauthFields(text);
    if (!fields)
        preview.skipped.push_back({position, {}, SkipReason::Broken});
    else
        addConverted(preview, position, *fields);
    return true;
}

// Skipped items count too, since they also take memory. The limit itself is allowed; 10001 is the
// first refused total.
bool tooMany(const ImportPreview& preview) {
    return preview.entries.size() + preview.skipped.size() > kMaxAccounts;
}

// What one element of a format's list of accounts is.
struct Item {
    // Broken is reported to the user through the skipped list, while NotAnAccount leaves no trace
    // in the preview.
    enum Kind { Account, NotAnAccount, Broken } kind = Account;
    OtpFields fields;  // for Account
    std::string label; // for Broken: the item's name, as far as it is known
};

// Runs every element of `items` through the format's `toItem`, in order.
template <typename ToItem>
ImportResult readItems(const Json& items, ImportFormat format, ToItem toItem) {
    if (!items.is_array())
        return failed(ImportStatus::Malformed, format);
    ImportResult result{ImportStatus::Ok, format, {}};
    std::size_t position = 0;
    for (const Json& element : items) {
        // Counts from 1 and includes elements that are not accounts, so the number matches the
        // element's place in the file's list.
        ++position;
        // The item functions are called for objects only; a bare number or string in the list
        // becomes a Broken item without a label.
        Item item = element.is_object() ? toItem(element) : Item{Item::Broken, {}, {}};
        if (item.kind == Item::Account)
            addConverted(result.preview, position, item.fields);
        else if (item.kind == Item::Broken)
            result.preview.skipped.push_back({position, std::move(item.label), SkipReason::Broken});
        // Tested after each element so that a huge list stops early. The whole result is then
        // refused, not cut to the limit.
        if (tooMany(result.preview))
            return failed(ImportStatus::Malformed, format);
    }
    return result;
}

// Returns a shared empty object when the member is missing or of another type, so callers can look
// up fields without a null test and get their defaults. Otherwise the reference points into
// `object`.
const Json& objectMember(const Json& object, const char* name) {
    static const Json kEmpty = Json::object();
    const Json* value = member(object, name);
    return value && value->is_object() ? *value : kEmpty;
}

// ---- Aegis ----

Item aegisItem(const Json& entry) {
    const Json* info = member(entry, "info");
    // The secret and the code parameters are in "info", so nothing can be converted without it;
    // the label still tells the user which entry was lost.
    if (!info || !info->is_object())
        return {Item::Broken, {}, accountLabel(textOf(entry, "issuer"), textOf(entry, "name"))};
    Item item;
    item.fields.type = textOf(entry, "type");
    item.fields.issuer = textOf(entry, "issuer");
    item.fields.account = textOf(entry, "name");
    item.fields.secret = textOf(*info, "secret");
    item.fields.algorithm = textOf(*info, "algo");
    // An absent value takes the usual 6 digits and 30 seconds, while an unusable one becomes 0 and
    // is left for the conversion to refuse.
    item.fields.digits = integerOf(*info, "digits", 6);
    item.fields.period = integerOf(*info, "period", 30);
    return item;
}

// Serves plain and decrypted databases alike. A `db` that is not an object has no "entries" member
// and ends as Malformed here.
ImportResult readAegisEntries(const Json& db, ImportFormat format) {
    const Json* entries = member(db, "entries");
    if (!entries)
        return failed(ImportStatus::Malformed, format);
    return readItems(*entries, format, aegisItem);
}

// Each password slot holds the master key sealed under its own scrypt key, so the first slot that
// opens is enough. The result is nullopt if none does, whether the password was wrong or the
// slots' fields were unusable; readAegis reports both as WrongPassword.
std::optional<crypto::Key> aegisMasterKey(const Json& slots, std::string_view password) {
    std::size_t tried = 0;
    for (const Json& slot : slots) {
        // The fallback -1 makes a slot without a type, or one that is not an object, count as no
        // password slot.
        if (integerOf(slot, "type", -1) != 1)
            continue; // raw and biometric slots need keys this machine does not have
        // Only password slots are counted, so others in front of them do not use up the limit. The
        // search ends at the 17th.
        if (++tried > kMaxPasswordSlots)
            break;
        const Json* params = member(slot, "key_params");
        const auto salt = hexDecode(textOf(slot, "salt"));
        const auto key = hexDecode(textOf(slot, "key"));
        const auto nonce = params ? hexDecode(textOf(*params, "nonce")) : std::nullopt;
        const auto tag = params ? hexDecode(textOf(*params, "tag")) : std::nullopt;
        // integerOf gives no negative number here, so the casts keep the value. An absent cost
        // becomes 0 and fails the lower bounds below.
        const auto n = static_cast<std::uint64_t>(integerOf(slot, "n", 0));
        const auto r = static_cast<std::uint64_t>(integerOf(slot, "r", 0));
        const auto p = static_cast<std::uint64_t>(integerOf(slot, "p", 0));
        // The costs come from the file, so they are checked before scrypt spends memory and time
        // on them. An unusable slot is passed over instead of ending the search, because a later
        // one may still open.
        if (!salt || !key || !nonce || !tag || n < 2 || n > kMaxScryptN || r < 1 ||
            r > kMaxScryptR || p < 1 || p > kMaxScryptP)
            continue;
        crypto::Key kek{};
        if (!crypto::scrypt(password, *salt, n, r, p, kek))
            continue;
        // The GCM tag serves as the password check: a wrong password derives another kek, under
        // which the tag does not match. The kek is wiped before the result is looked at, so both
        // outcomes are covered.
        auto master = crypto::gcmOpen(kek, *nonce, {}, *key, *tag);
        crypto::wipe(kek.data(), kek.size());
        // The copy below takes exactly 32 bytes, so a shorter result must not reach it.
        if (master && master->size() == 32) {
            crypto::Key out{};
            std::copy(master->data(), master->data() + 32, out.begin());
            return out;
        }
    }
    return std::nullopt;
}

// ---- 2FAS ----

Item twoFasItem(const Json& service) {
    // A service without "otp" gets an empty object here, and so ends up as "totp" with 6 digits
    // and 30 seconds.
    const Json& otp = objectMember(service, "otp");
    Item item;
    // The default applies only when the member is absent. A present but null tokenType gives an
    // empty type, which is left to the conversion.
    item.fields.type = otp.contains("tokenType") ? textOf(otp, "tokenType") : "totp";
    item.fields.issuer = textOf(otp, "issuer");
    // The issuer inside "otp" wins over the service's own name, and below the account wins over
    // the label; the second choice is used only when the first is empty.
    if (item.fields.issuer.empty())
        item.fields.issuer = textOf(service, "name");
    item.fields.account = textOf(otp, "account");
    if (item.fields.account.empty())
        item.fields.account = textOf(otp, "label");
    item.fields.secret = textOf(service, "secret");
    item.fields.algorithm = textOf(otp, "algorithm");
    item.fields.digits = integerOf(otp, "digits", 6);
    item.fields.period = integerOf(otp, "period", 30);
    return item;
}

// "CIPHERTEXT+TAG:SALT:IV", each part Base64.
std::optional<crypto::SecretBytes> openTwoFas(std::string_view sealed, std::string_view password,
                                              bool& malformed) {
    // Tells the caller why nothing came back: it stays true until all three parts are decoded.
    // After that, nullopt means that the key derivation or the opening failed, which can be due to
    // the password.
    malformed = true;
    const auto first = sealed.find(':');
    // The second search depends on the first, because npos + 1 is 0 and would start again at the
    // front. Exactly two colons are accepted; Base64 contains none, so the split is unambiguous.
    const auto second = first == std::string_view::npos ? first : sealed.find(':', first + 1);
    if (second == std::string_view::npos || sealed.find(':', second + 1) != std::string_view::npos)
        return std::nullopt;
    const auto cipher = base64Decode(sealed.substr(0, first));
    // For "ab:cd:ef" the colons are at 2 and 5, so the salt starts at 3 and has 5 - 2 - 1 = 2
    // characters.
    const auto salt = base64Decode(sealed.substr(first + 1, second - first - 1));
    const auto iv = base64Decode(sealed.substr(second + 1));
    // The ciphertext must at least hold the tag, or the subtraction for `size` below would wrap
    // around.
    if (!cipher || !salt || !iv || cipher->size() < crypto::kTagSize || iv->empty())
        return std::nullopt;
    malformed = false;
    crypto::Key key{};
    if (!crypto::pbkdf2Sha256(password, *salt, kTwoFasIterations, key))
        return std::nullopt;
    // The tag is the last kTagSize bytes of the first part; gcmOpen wants it apart from the
    // ciphertext.
    const std::size_t size = cipher->size() - crypto::kTagSize;
    auto plain = crypto::gcmOpen(key, *iv, {}, std::span(*cipher).first(size),
                                 std::span(*cipher).subspan(size));
    crypto::wipe(key.data(), key.size());
    return plain;
}

// ---- andOTP ----

Item andOtpItem(const Json& entry) {
    Item item;
    // Only an absent type defaults to "totp"; one that is present is passed on as it is for the
    // conversion to judge.
    item.fields.type = entry.contains("type") ? textOf(entry, "type") : "totp";
    item.fields.issuer = textOf(entry, "issuer");
    item.fields.account = textOf(entry, "label");
    // Older exports keep "Issuer:account" in the label.
    if (item.fields.issuer.empty())
        if (const auto colon = item.fields.account.find(':'); colon != std::string::npos) {
            // The first colon splits: "ACME: bob: work" gives the issuer "ACME" and the account
            // "bob: work". The issuer must be taken first, since the next line overwrites the text
            // both come from.
            item.fields.issuer = std::string(trimmed(item.fields.account.substr(0, colon)));
            item.fields.account = std::string(trimmed(item.fields.account.substr(colon + 1)));
        }
    item.fields.secret = textOf(entry, "secret");
    item.fields.algorithm = textOf(entry, "algorithm");
    item.fields.digits = integerOf(entry, "digits", 6);
    item.fields.period = integerOf(entry, "period", 30);
    return item;
}

// ---- Bitwarden ----

std::string firstUriHost(const Json& login) {
    // The host found here becomes the entry's domain. An empty result just means that no domain is
    // known; it does not make the item Broken.
    const Json* uris = member(login, "uris");
    if (!uris || !uris->is_array())
        return {};
    for (const Json& uri : *uris) {
        std::string text = normalizeDomain(textOf(uri, "uri"));
        if (const auto colon = text.find(':'); colon != std::string::npos)
            text.erase(colon); // a port, or a scheme other than http(s)
        // A name without a dot is passed over and the next address is tried. This also drops what
        // remains of other schemes: "app:rest" was cut to "app" above.
        if (!text.empty() && text.find('.') != std::string::npos)
            return text;
    }
    return {};
}

Item bitwardenItem(const Json& entry) {
    const Json* login = member(entry, "login");
    // Notes, cards, identities and passwords without a code are not accounts of ours.
    const std::string totp = login ? std::string(trimmed(textOf(*login, "totp"))) : std::string();
    // textOf gives an empty text when login is not an object, so asking for "totp" before this
    // type check is harmless.
    if (!login || !login->is_object() || totp.empty())
        return {Item::NotAnAccount, {}, {}};
    const std::string name = textOf(entry, "name");
    const std::string username = textOf(*login, "username");
    Item item;
    // A full link brings its own issuer and account, which take precedence; the entry's name and
    // username only fill the gaps.
    if (isOtpauthLink(totp)) {
        const auto parsed = parseOtpauthFields(totp);
        if (!parsed)
            return {Item::Broken, {}, accountLabel(name, username)};
        item.fields = *parsed;
        if (item.fields.issuer.empty())
            item.fields.issuer = name;
        if (item.fields.account.empty())
            item.fields.account = username;
    } else {
        // A bare Base32 secret, or "steam://SECRET" for Steam's own codes.
        item.fields.type = totp.starts_with("steam://") ? "steam" : "totp";
        item.fields.issuer = name;
        item.fields.account = username;
        item.fields.secret = totp;
    }
    // Set for links and bare secrets alike, replacing any domain already in the fields.
    item.fields.domain = firstUriHost(*login);
    return item;
}

// Tests each place where "otpauth" occurs, since the bare word in ordinary text is not a link.
// After a miss the search goes on one character further.
bool hasLink(std::string_view text) {
    for (std::size_t pos = 0; (pos = text.find("otpauth", pos)) != std::string_view::npos; ++pos)
        if (isOtpauthLink(text.substr(pos)) || isMigrationLink(text.substr(pos)))
            return true;
    return false;
}

} // namespace

// There is no default label, so a compiler can warn when a new status has no code. ReadFailed
// leaves the switch and shares the final return, which also gives a value outside the enum a code.
std::string_view importStatusCode(ImportStatus status) {
    switch (status) {
    case ImportStatus::Ok:
        return "ok";
    case ImportStatus::Unrecognized:
        return "unrecognized";
    case ImportStatus::Malformed:
        return "malformed";
    case ImportStatus::PasswordRequired:
        return "password-required";
    case ImportStatus::WrongPassword:
        return "wrong-password";
    case ImportStatus::UnsupportedVersion:
        return "unsupported-version";
    case ImportStatus::UnsupportedEncryption:
        return "unsupported-encryption";
    case ImportStatus::NotFound:
        return "not-found";
    case ImportStatus::TooLarge:
        return "too-large";
    case ImportStatus::ReadFailed:
        break;
    }
    return "read-failed";
}

// The order decides: the backup magic is looked for in the untrimmed bytes, then JSON is told
// apart by its members, and links come last. A match means only that the shape fits; the reader
// may still refuse the content.
ImportFormat detectFormat(std::string_view bytes) {
    if (isBackup(bytes))
        return ImportFormat::Backup;
    const std::string_view text = trimmed(bytes);
    if (text.starts_with("{") || text.starts_with("[")) {
        const auto json = parseJson(text);
        if (!json)
            return ImportFormat::Unknown;
        // Of the JSON formats handled here, andOTP is the one whose root is an array.
        if (json->is_array())
            return ImportFormat::AndOtp;
        if (!json->is_object())
            return ImportFormat::Unknown;
        // contains() also accepts a null "db", which then counts as a plain Aegis file, and
        // readAegis reports it as Malformed.
        if (json->contains("db") && json->contains("header"))
            return (*json)["db"].is_string() ? ImportFormat::AegisEncrypted : ImportFormat::Aegis;
        if (json->contains("servicesEncrypted") || json->contains("services")) {
            const Json* sealed = member(*json, "servicesEncrypted");
            // An empty "servicesEncrypted" counts as not encrypted. readTwoFas makes the same test
            // and the two must agree, or needsPassword would mislead the caller.
            return sealed && sealed->is_string() && !sealed->get<std::string>().empty()
                       ? ImportFormat::TwoFasEncrypted
                       : ImportFormat::TwoFas;
        }
        // The pair "encrypted" and "data" covers exports that have no item list. readBitwarden
        // repeats this condition, so change both together.
        if (json->contains("items") || (json->contains("encrypted") && json->contains("data"))) {
            const Json* encrypted = member(*json, "encrypted");
            return encrypted && encrypted->is_boolean() && encrypted->get<bool>()
                       ? ImportFormat::BitwardenEncrypted
                       : ImportFormat::Bitwarden;
        }
        return ImportFormat::Unknown;
    }
    return hasLink(text) ? ImportFormat::LinkList : ImportFormat::Unknown;
}

// BitwardenEncrypted is left out because readBitwarden refuses it whatever the password, so asking
// for one would be useless.
bool needsPassword(ImportFormat format) {
    return format == ImportFormat::AegisEncrypted || format == ImportFormat::TwoFasEncrypted ||
           format == ImportFormat::Backup;
}

BytesRead readImportBytes(const std::string& bytes, const std::string& password,
                          const PictureReader& readPicture) {
    BytesRead read;
    // Known formats are tried first, so the picture reader sees only bytes that detectFormat could
    // not place.
    if (detectFormat(bytes) != ImportFormat::Unknown) {
        read.result = readImport(bytes, password);
        return read;
    }
    // An empty readPicture is allowed and means that pictures are not supported. nullopt means the
    // bytes are not a picture, while an empty list means a picture without a QR code.
    if (auto texts = readPicture ? readPicture(bytes) : std::nullopt) {
        read.picture = true;
        read.qrTexts = std::move(*texts);
        // In this case `result` keeps its initial value, so callers should look at noQrCode before
        // they use it.
        read.noQrCode = read.qrTexts.empty();
        if (!read.noQrCode)
            read.result = readLinks(read.qrTexts);
        return read;
    }
    read.result = {ImportStatus::Unrecognized, ImportFormat::Unknown, {}};
    return read;
}

ImportResult readLinks(const std::vector<std::string>& texts) {
    ImportResult result{ImportStatus::Ok, ImportFormat::LinkList, {}};
    bool anyLink = false;
    std::size_t position = 0;
    // addLink must stay on the left of ||: on the right, it would no longer run once one link had
    // been found, and the remaining texts would be lost. Texts that are not links are ignored
    // here, whereas readLinkList records them.
    for (const std::string& text : texts)
        anyLink = addLink(result.preview, ++position, trimmed(text)) || anyLink;
    if (!anyLink)
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    if (tooMany(result.preview))
        return failed(ImportStatus::Malformed, ImportFormat::LinkList);
    return result;
}

ImportResult readLinkList(std::string_view text) {
    constexpr auto format = ImportFormat::LinkList;
    ImportResult result{ImportStatus::Ok, format, {}};
    bool anyLink = false;
    std::size_t line = 0;
    while (!text.empty() || line == 0) {
        const auto newline = text.find('\n');
        const std::string_view raw = text.substr(0, newline);
        // A last line without a newline leaves an empty text, which ends the loop.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Blank lines and comments are counted too, so a reported position is the line number in
        // the file.
        ++line;
        const std::string_view item = trimmed(raw);
        if (item.empty() || item.starts_with("#"))
            continue;
        // One good link makes the text a link list; lines that are not links are then reported as
        // Broken instead of failing the file.
        if (addLink(result.preview, line, item))
            anyLink = true;
        else
            result.preview.skipped.push_back({line, {}, SkipReason::Broken});
        if (tooMany(result.preview))
            return failed(ImportStatus::Malformed, format);
    }
    // Without a single link the lines recorded so far are dropped, and the text counts as an
    // unknown format.
    if (!anyLink)
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    return result;
}

ImportResult readAegis(std::string_view text, std::string_view password) {
    const auto json = parseJson(text);
    if (!json || !json->is_object() || !json->contains("db") || !json->contains("header"))
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    // operator[] on a const object requires the key to exist, which the contains test above
    // ensures.
    const Json& db = (*json)["db"];
    const ImportFormat format = db.is_string() ? ImportFormat::AegisEncrypted : ImportFormat::Aegis;
    // Checked before the content, so another version is reported as such and not as Malformed. A
    // missing version gives 0 and is refused as well.
    if (integerOf(*json, "version", 0) != 1)
        return failed(ImportStatus::UnsupportedVersion, format);
    if (format == ImportFormat::Aegis)
        return db.is_object() ? readAegisEntries(db, format)
                              : failed(ImportStatus::Malformed, format);

    const Json* header = member(*json, "header");
    const Json* slots = header ? member(*header, "slots") : nullptr;
    const Json* params = header ? member(*header, "params") : nullptr;
    const auto nonce = params ? hexDecode(textOf(*params, "nonce")) : std::nullopt;
    const auto tag = params ? hexDecode(textOf(*params, "tag")) : std::nullopt;
    const auto sealed = base64Decode(db.get<std::string>());
    // The structure is checked before the password, so the user is not asked for one when the file
    // could not be read anyway.
    if (!slots || !slots->is_array() || !nonce || !tag || !sealed || nonce->empty())
        return failed(ImportStatus::Malformed, format);
    if (password.empty())
        return failed(ImportStatus::PasswordRequired, format);
    auto master = aegisMasterKey(*slots, password);
    if (!master)
        return failed(ImportStatus::WrongPassword, format);
    const auto plain = crypto::gcmOpen(*master, *nonce, {}, *sealed, *tag);
    // Wiped before the check below, so that each way out from here leaves no master key in this
    // variable.
    crypto::wipe(master->data(), master->size());
    // The slot's tag has already confirmed the password and the master key, so a failure at this
    // point is put down to the content: Malformed, not WrongPassword.
    if (!plain)
        return failed(ImportStatus::Malformed, format);
    auto content = parseJson(plain->view());
    if (!content)
        return failed(ImportStatus::Malformed, format);
    return readAegisEntries(*content, format);
}

ImportResult readTwoFas(std::string_view text, std::string_view password) {
    const auto json = parseJson(text);
    if (!json || !json->is_object() ||
        !(json->contains("services") || json->contains("servicesEncrypted")))
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    const Json* sealed = member(*json, "servicesEncrypted");
    const bool encrypted = sealed && sealed->is_string() && !sealed->get<std::string>().empty();
    const ImportFormat format = encrypted ? ImportFormat::TwoFasEncrypted : ImportFormat::TwoFas;
    const std::int64_t schema = integerOf(*json, "schemaVersion", 0);
    // Schema versions 1 to 4 are read. A missing or unusable number gives 0 and ends here as well.
    if (schema < 1 || schema > 4)
        return failed(ImportStatus::UnsupportedVersion, format);
    if (!encrypted) {
        const Json* services = member(*json, "services");
        return services ? readItems(*services, format, twoFasItem)
                        : failed(ImportStatus::Malformed, format);
    }
    if (password.empty())
        return failed(ImportStatus::PasswordRequired, format);
    bool malformed = false;
    const auto plain = openTwoFas(sealed->get<std::string>(), password, malformed);
    // A failed opening alone cannot tell a wrong password from damaged data, so a second sealed
    // text is tried to decide between the two.
    if (!plain && !malformed) {
        // The reference is sealed under the same password: when it opens, the password is right
        // and the accounts themselves are damaged.
        const Json* reference = member(*json, "reference");
        // Needed only for the call. An unreadable reference proves nothing about the password, so
        // the answer then stays WrongPassword.
        bool referenceMalformed = false;
        if (reference && reference->is_string() &&
            openTwoFas(reference->get<std::string>(), password, referenceMalformed))
            malformed = true;
    }
    if (!plain)
        return failed(malformed ? ImportStatus::Malformed : ImportStatus::WrongPassword, format);
    // The decrypted text is the list of services itself, without an object around it; readItems
    // refuses anything but an array.
    const auto services = parseJson(plain->view());
    if (!services)
        return failed(ImportStatus::Malformed, format);
    return readItems(*services, format, twoFasItem);
}

ImportResult readAndOtp(std::string_view text) {
    const auto json = parseJson(text);
    if (!json || !json->is_array())
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    return readItems(*json, ImportFormat::AndOtp, andOtpItem);
}

ImportResult readBitwarden(std::string_view text) {
    const auto json = parseJson(text);
    if (!json || !json->is_object() ||
        !(json->contains("items") || (json->contains("encrypted") && json->contains("data"))))
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    const Json* encrypted = member(*json, "encrypted");
    // The flag is tested before the items, so an encrypted export gets this status and not
    // Malformed for a missing list.
    if (encrypted && encrypted->is_boolean() && encrypted->get<bool>())
        return failed(ImportStatus::UnsupportedEncryption, ImportFormat::BitwardenEncrypted);
    const Json* items = member(*json, "items");
    if (!items || !items->is_array())
        return failed(ImportStatus::Malformed, ImportFormat::Bitwarden);
    return readItems(*items, ImportFormat::Bitwarden, bitwardenItem);
}

ImportResult readBackup(std::string_view bytes, std::string_view password) {
    constexpr auto format = ImportFormat::Backup;
    if (!isBackup(bytes))
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    // Tested before decryptBackup, so an empty password asks for one instead of being reported as
    // wrong.
    if (password.empty())
        return failed(ImportStatus::PasswordRequired, format);
    BackupRead read = decryptBackup(bytes, password);
    // WrongPassword stays apart so that the user can try again. The last three statuses have no
    // counterpart in this switch's results and are folded into Malformed.
    switch (read.status) {
    case BackupStatus::Ok:
        break;
    case BackupStatus::WrongPassword:
        return failed(ImportStatus::WrongPassword, format);
    case BackupStatus::UnsupportedVersion:
        return failed(ImportStatus::UnsupportedVersion, format);
    case BackupStatus::NotABackup:
        return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
    case BackupStatus::Malformed:
    case BackupStatus::Damaged:
    case BackupStatus::Failed:
        return failed(ImportStatus::Malformed, format);
    }
    // The backup holds the app's own entries: they come back as they were stored.
    ImportResult result{ImportStatus::Ok, format, {}};
    // toTokenEntry and the kMaxAccounts limit are not applied on this path, and the skipped list
    // stays empty.
    result.preview.entries = read.vault.entries();
    return result;
}

// Plain and encrypted variants share a reader, which works out for itself which one it has. The
// password is passed only to readers that can use it. JSON is parsed once for detection and again
// by the reader.
ImportResult readImport(std::string_view bytes, std::string_view password) {
    switch (detectFormat(bytes)) {
    case ImportFormat::Backup:
        return readBackup(bytes, password);
    case ImportFormat::LinkList:
        return readLinkList(bytes);
    case ImportFormat::Aegis:
    case ImportFormat::AegisEncrypted:
        return readAegis(bytes, password);
    case ImportFormat::TwoFas:
    case ImportFormat::TwoFasEncrypted:
        return readTwoFas(bytes, password);
    case ImportFormat::AndOtp:
        return readAndOtp(bytes);
    case ImportFormat::Bitwarden:
    case ImportFormat::BitwardenEncrypted:
        return readBitwarden(bytes);
    case ImportFormat::Unknown:
        break;
    }
    return failed(ImportStatus::Unrecognized, ImportFormat::Unknown);
}

ImportResult readImportFile(const std::filesystem::path& path, std::string_view password,
                            std::size_t maxBytes) {
    FileRead file = readFileLimited(path, maxBytes);
    ImportResult result;
    switch (file.status) {
    case FileStatus::Ok:
        result = readImport(file.bytes, password);
        // A plain export holds its secrets in clear text, so the buffer is wiped after use. This
        // has to wait until readImport has returned, because the readers work on views into these
        // bytes.
        crypto::wipe(file.bytes.data(), file.bytes.size());
        return result;
    case FileStatus::NotFound:
        return failed(ImportStatus::NotFound, ImportFormat::Unknown);
    case FileStatus::TooLarge:
        return failed(ImportStatus::TooLarge, ImportFormat::Unknown);
    case FileStatus::ReadFailed:
    // readFileLimited does not return WriteFailed; it is listed to keep the switch complete.
    case FileStatus::WriteFailed:
        break;
    }
    return failed(ImportStatus::ReadFailed, ImportFormat::Unknown);
}

} // namespace kestrim::transfer
