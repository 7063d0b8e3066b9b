#pragma once

#include "transfer/account.h"
#include "transfer/file_io.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of everything an import can start from: links, link lists, other apps' export files
// and the app's own backup. Every reader is all-or-nothing: on any status but Ok the preview is
// empty. Inside a readable source, accounts that cannot be imported are listed as skipped.
namespace kestrim::transfer {

enum class ImportFormat {
    Unknown,
    LinkList,           // text: otpauth:// and otpauth-migration:// links, one per line
    Aegis,              // Aegis JSON, plain
    AegisEncrypted,     // Aegis JSON, password slots (scrypt) and AES-256-GCM
    TwoFas,             // 2FAS backup, plain
    TwoFasEncrypted,    // 2FAS backup, PBKDF2-SHA256 and AES-256-GCM
    AndOtp,             // andOTP JSON, plain
    Bitwarden,          // Bitwarden JSON export, plain (the login's TOTP field)
    BitwardenEncrypted, // Bitwarden's encrypted JSON export: not readable here
    Backup,             // the app's own encrypted backup
};

enum class ImportStatus {
    Ok,
    Unrecognized,          // not a format the app reads
    Malformed,             // the format is recognised but the file is not well formed
    PasswordRequired,      // an encrypted format and no password was given
    WrongPassword,         // the password does not open the file
    UnsupportedVersion,    // a version of the format this build does not know
    UnsupportedEncryption, // an encryption the app cannot open (Bitwarden's encrypted export)
    NotFound,              // file readers: no such file
    TooLarge,              // file readers: larger than the limit; nothing was read
    ReadFailed,            // file readers: the file could not be read
};

std::string_view importStatusCode(ImportStatus status);

struct ImportResult {
    ImportStatus status = ImportStatus::Unrecognized;
    ImportFormat format = ImportFormat::Unknown;
    ImportPreview preview;
};

// Which format the bytes are in, from their shape alone (no password needed).
ImportFormat detectFormat(std::string_view bytes);
bool needsPassword(ImportFormat format);

// Reads any supported format; `password` is used only by the encrypted ones.
ImportResult readImport(std::string_view bytes, std::string_view password = {});

// Checks the size first (see readFileLimited), then readImport.
ImportResult readImportFile(const std::filesystem::path& path, std::string_view password = {},
                            std::size_t maxBytes = kMaxImportFileSize);

// Texts taken one by one as links (decoded QR codes, a dropped or pasted link). Each text is
// one item; a transfer link may add several accounts. Ok as soon as one text is a link.
ImportResult readLinks(const std::vector<std::string>& texts);

// What a dropped or chosen file, or text pasted whole, holds: an export of a known format (read
// with `password`), or else a picture whose QR codes are read as links, or nothing readable.
struct BytesRead {
    ImportResult result;
    bool picture = false;
    // The texts of the picture's QR codes; none found at all (`noQrCode`) is its own answer.
    std::vector<std::string> qrTexts;
    bool noQrCode = false;
};
// Reads the QR codes in `bytes` when they hold a picture (the texts, possibly none), nothing
// when they hold no picture. Pictures need a decoder this library does not have.
using PictureReader = std::function<std::optional<std::vector<std::string>>(const std::string&)>;
BytesRead readImportBytes(const std::string& bytes, const std::string& password,
                          const PictureReader& readPicture);

// The single readers. Each refuses (Unrecognized or Malformed) input of another shape.
ImportResult readLinkList(std::string_view text);
ImportResult readAegis(std::string_view json, std::string_view password = {});
ImportResult readTwoFas(std::string_view json, std::string_view password = {});
ImportResult readAndOtp(std::string_view json);
ImportResult readBitwarden(std::string_view json);
ImportResult readBackup(std::string_view bytes, std::string_view password);

} // namespace kestrim::transfer
