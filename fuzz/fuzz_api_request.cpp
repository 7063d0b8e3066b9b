// The sync service's request reader: any body either decodes to a request or is refused with
// one of the reader's codes, never both. A decoded request holds only what its action uses,
// its address and token trimmed, its address at most 254 bytes, and it decodes to itself again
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
    check(request.email.size() <= kestrim::sync::kMaxEmailBytes);
    check(trimmedAlready(request.email) && trimmedAlready(request.token));
    check(request.action == Action::Sync ||
          (request.vault.empty() && request.iv.empty() && !request.baseVersion));
    check(request.action == Action::ChangePassword || request.newPassword.empty());
    check(request.action == Action::ResetPassword || request.token.empty());
    check(!request.baseVersion || *request.baseVersion >= 0);

    std::vector<std::pair<std::string, std::string>> fields{
        {"action", std::string(kestrim::sync::actionName(request.action))}};
    const auto add = [&](const char* name, const std::string& value) {
        fields.emplace_back(name, value);
    };
    add("email", request.email);
    add("password", request.password);
    if (request.action == Action::ChangePassword)
        add("new_password", request.newPassword);
    if (request.action == Action::Sync) {
        add("vault", request.vault);
        add("iv", request.iv);
        if (request.baseVersion)
            add("base_version", std::to_string(*request.baseVersion));
    }
    if (request.action == Action::ResetPassword)
        add("token", request.token);
    const auto round = kestrim::sync::decodeApiRequest(kestrim::sync::encodeForm(fields));
    const auto* same = std::get_if<ApiRequest>(&round);
    check(same && same->action == request.action && same->email == request.email &&
          same->password == request.password && same->newPassword == request.newPassword &&
          same->vault == request.vault && same->iv == request.iv && same->token == request.token &&
          same->baseVersion == request.baseVersion);
    return 0;
}
