// The sync service's request reader: any body either decodes to a request or is refused with
// one of the reader's codes, never both. A decoded request holds only what its action uses,
// its address and token trimmed, its address at most 254 bytes, an end-to-end proof of 64 hex
// digits and new credentials of the right form and a usable cost, and it decodes to itself again
// when its fields are written back as a form. The form parser gives names and values that are
// UTF-8 without NUL.
#include "server/protocol/form.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using kestrim::sync::Action;
using kestrim::sync::ApiRequest;

bool trimmedAlready(const std::string& text) {
    return text == kestrim::sync::trimmed(text);
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool isHex(const std::string& text) {
    return kestrim::e2e::fromHex(text).has_value();
}

bool sameKeys(const std::optional<kestrim::sync::NewKeys>& a,
              const std::optional<kestrim::sync::NewKeys>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->salt == b->salt && a->kdf == b->kdf && a->proof == b->proof &&
                   a->wrappedKey == b->wrappedKey));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (const auto fields = kestrim::sync::parseForm(body))
        for (const auto& [name, value] : *fields)
            for (const std::string* text : {&name, &value})
                check(kestrim::sync::isValidUtf8(*text) && text->find('\0') == std::string::npos);

    const auto decoded = kestrim::sync::decodeApiRequest(body);
    if (const auto* error = std::get_if<kestrim::sync::RequestError>(&decoded)) {
        check(error->code == "invalid_request" || error->code == "unknown_action" ||
              error->code == "invalid_email");
        check(!error->reason.empty());
        return 0;
    }
    const auto& request = std::get<ApiRequest>(decoded);
    // An upgrade may carry a vault, and a base version with or without one.
    const bool mayCarryVault = request.action == Action::Sync || request.action == Action::SyncV2 ||
                               request.action == Action::Upgrade;
    const bool carriesVault =
        mayCarryVault && (request.action != Action::Upgrade || request.vaultGiven);
    const bool withToken =
        request.action == Action::ResetPassword || request.action == Action::ResetPasswordV2;
    check(request.email.size() <= kestrim::sync::kMaxEmailBytes);
    check(trimmedAlready(request.email) && trimmedAlready(request.token));
    check(carriesVault || (request.vault.empty() && request.iv.empty()));
    check(mayCarryVault || !request.baseVersion);
    check(request.action == Action::ChangePassword || request.newPassword.empty());
    check(withToken || request.token.empty());
    check(!request.baseVersion || *request.baseVersion >= 0);
    check(request.proof.empty() || (request.proof.size() == 64 && isHex(request.proof)));
    if (request.keys) {
        check(request.keys->salt.size() == 24 && request.keys->wrappedKey.size() == 80);
        check(request.keys->proof.size() == 64 && isHex(request.keys->proof));
        check(kestrim::e2e::kdfProblem(request.keys->kdf).empty());
    }

    std::vector<std::pair<std::string, std::string>> fields{
        {"action", std::string(kestrim::sync::actionName(request.action))}};
    const auto add = [&](const std::string& name, const std::string& value) {
        fields.emplace_back(name, value);
    };
    add("email", request.email);
    add("password", request.password);
    if (request.action == Action::ChangePassword)
        add("new_password", request.newPassword);
    if (carriesVault) {
        add("vault", request.vault);
        add("iv", request.iv);
    }
    if (request.baseVersion)
        add("base_version", std::to_string(*request.baseVersion));
    if (withToken)
        add("token", request.token);
    if (!request.proof.empty())
        add("proof", request.proof);
    if (request.keys) {
        const std::string prefix = request.action == Action::ChangePasswordV2 ? "new_" : "";
        add(prefix + "salt", request.keys->salt);
        add(prefix + "kdf_memory_kib", std::to_string(request.keys->kdf.memoryKib));
        add(prefix + "kdf_iterations", std::to_string(request.keys->kdf.iterations));
        add(prefix + "kdf_parallelism", std::to_string(request.keys->kdf.parallelism));
        add(prefix + "proof", request.keys->proof);
        add(prefix + "wrapped_key", request.keys->wrappedKey);
    }
    const auto round = kestrim::sync::decodeApiRequest(kestrim::sync::encodeForm(fields));
    const auto* same = std::get_if<ApiRequest>(&round);
    check(same && same->action == request.action && same->email == request.email &&
          same->password == request.password && same->newPassword == request.newPassword &&
          same->vault == request.vault && same->iv == request.iv && same->token == request.token &&
          same->baseVersion == request.baseVersion && same->proof == request.proof &&
          same->vaultGiven == request.vaultGiven && sameKeys(same->keys, request.keys));
    return 0;
}
