#include "platform/process/PamLogon.h"

#include "platform/common/LateLibrary.h"

#include <cstdlib>
#include <cstring>
#include <security/pam_appl.h>
#include <string.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kOwnService = "platform-logon";
constexpr const char* kFallbackService = "other";

struct Conversation {
    const std::string* user;
    const SecretText* password;
    std::string* said = nullptr; // the modules' error texts, when wanted
};

void FreeResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Answers the password prompt with the password and a visible prompt with
// the account name; information and error texts need no answer. The copies
// handed over belong to PAM, which overwrites them when it is done.
int Converse(int count, const pam_message** messages, pam_response** answer, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || answer == nullptr || data == nullptr) {
        return PAM_CONV_ERR;
    }
    const auto* conversation = static_cast<const Conversation*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (responses == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const char* reply = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            reply = conversation->password->CString();
            break;
        case PAM_PROMPT_ECHO_ON:
            reply = conversation->user->c_str();
            break;
        case PAM_ERROR_MSG:
            if (conversation->said != nullptr && messages[i]->msg != nullptr) {
                *conversation->said += (conversation->said->empty() ? "" : " ");
                *conversation->said += messages[i]->msg;
            }
            continue;
        case PAM_TEXT_INFO:
            continue;
        default:
            FreeResponses(responses, count);
            return PAM_CONV_ERR;
        }
        responses[i].resp = strdup(reply);
        if (responses[i].resp == nullptr) {
            FreeResponses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *answer = responses;
    return PAM_SUCCESS;
}

// Takes the place of the modules' fail delay, which would otherwise hold a
// caller for seconds after each wrong password.
void NoFailDelay(int, unsigned, void*) {}

Status StatusFromPam(int result) {
    switch (result) {
    case PAM_SUCCESS:
        return Status::Success;
    case PAM_BUF_ERR:
        return Status::OutOfMemory;
    case PAM_ABORT:
    case PAM_SYSTEM_ERR:
    case PAM_SERVICE_ERR:
    case PAM_OPEN_ERR:
    case PAM_SYMBOL_ERR:
    case PAM_CONV_ERR:
        return Status::Failed;
    default:
        // Wrong password, unknown user, expired or locked account, no
        // permission to check this account: all are a refused logon.
        return Status::LogonFailure;
    }
}

// libpam, opened at the first logon (null when missing): a program that
// never checks a password (the service without impersonating entries) does
// not map it and the audit libraries it brings.
struct Pam {
    decltype(&pam_start) start = nullptr;
    decltype(&pam_end) end = nullptr;
    decltype(&pam_set_item) setItem = nullptr;
    decltype(&pam_get_item) getItem = nullptr;
    decltype(&pam_authenticate) authenticate = nullptr;
    decltype(&pam_acct_mgmt) acctMgmt = nullptr;
    decltype(&pam_open_session) openSession = nullptr;
    decltype(&pam_close_session) closeSession = nullptr;
    decltype(&pam_strerror) error = nullptr;
};

const Pam* OpenPam() {
    return LateTable<Pam>("libpam.so.0", [](const LateLibrary& library, Pam& pam) {
        return library.Bind("pam_start", pam.start) && library.Bind("pam_end", pam.end) &&
               library.Bind("pam_set_item", pam.setItem) &&
               library.Bind("pam_get_item", pam.getItem) &&
               library.Bind("pam_authenticate", pam.authenticate) &&
               library.Bind("pam_acct_mgmt", pam.acctMgmt) &&
               library.Bind("pam_open_session", pam.openSession) &&
               library.Bind("pam_close_session", pam.closeSession) &&
               library.Bind("pam_strerror", pam.error);
    });
}

// Ends the transaction on every path, with the last result as PAM wants it.
class PamHandle {
public:
    PamHandle(const Pam& pam, pam_handle_t* handle) : m_pam(pam), m_handle(handle) {}
    ~PamHandle() {
        if (m_handle != nullptr) {
            m_pam.end(m_handle, m_result);
        }
    }
    PamHandle(const PamHandle&) = delete;
    PamHandle& operator=(const PamHandle&) = delete;
    pam_handle_t* Get() const { return m_handle; }
    int Record(int result) { return m_result = result; }

private:
    const Pam& m_pam;
    pam_handle_t* m_handle;
    int m_result = PAM_SUCCESS;
};

} // namespace

std::string PamLogon::ServiceName() {
    const std::string own = std::string("/etc/pam.d/") + kOwnService;
    return access(own.c_str(), R_OK) == 0 ? kOwnService : kFallbackService;
}

Status PamLogon::Check(const std::string& service, const std::string& user,
                       const SecretText& password) {
    const Pam* pam = OpenPam();
    if (pam == nullptr) {
        return Fail(Status::Failed);
    }
    Conversation conversation{&user, &password};
    const pam_conv conv{Converse, &conversation};
    pam_handle_t* raw = nullptr;
    const int started = pam->start(service.c_str(), user.c_str(), &conv, &raw);
    PamHandle handle(*pam, raw);
    if (started != PAM_SUCCESS || raw == nullptr) {
        handle.Record(started);
        return Fail(Status::Failed);
    }
    int result = handle.Record(
        pam->setItem(handle.Get(), PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoFailDelay)));
    if (result != PAM_SUCCESS) {
        return Fail(Status::Failed);
    }
    // An account without a password must not log on with an empty one.
    const int flags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
    result = handle.Record(pam->authenticate(handle.Get(), flags));
    if (result == PAM_SUCCESS) {
        result = handle.Record(pam->acctMgmt(handle.Get(), flags));
    }
    if (result == PAM_SUCCESS) {
        // A module may map the name; the account that logged on is PAM's.
        const void* item = nullptr;
        if (pam->getItem(handle.Get(), PAM_USER, &item) != PAM_SUCCESS || item == nullptr ||
            user != static_cast<const char*>(item)) {
            handle.Record(PAM_USER_UNKNOWN);
            return Fail(Status::LogonFailure);
        }
    }
    const Status status = StatusFromPam(result);
    return Succeeded(status) ? status : Fail(status);
}

Status PamLogon::CheckAccount(const std::string& service, const std::string& user,
                              std::string& reason) {
    const Pam* pam = OpenPam();
    if (pam == nullptr) {
        reason = "PAM cannot be loaded";
        return Fail(Status::Failed);
    }
    // Nothing is asked of anyone: a module that prompts gets no password.
    const SecretText none(u"");
    std::string said;
    Conversation conversation{&user, &none, &said};
    const pam_conv conv{Converse, &conversation};
    pam_handle_t* raw = nullptr;
    const int started = pam->start(service.c_str(), user.c_str(), &conv, &raw);
    PamHandle handle(*pam, raw);
    if (started != PAM_SUCCESS || raw == nullptr) {
        handle.Record(started);
        reason = "PAM cannot start";
        return Fail(Status::Failed);
    }
    // Not silent: a module that refuses says why (an expired account), and
    // the conversation keeps it for the reason.
    int result = handle.Record(pam->acctMgmt(handle.Get(), 0));
    if (result == PAM_NEW_AUTHTOK_REQD) {
        result = handle.Record(PAM_SUCCESS);
    }
    if (result == PAM_SUCCESS) {
        result = handle.Record(pam->openSession(handle.Get(), PAM_SILENT));
        if (result == PAM_SUCCESS) {
            // FIXME: the session ends here, not with the task; the layer's
            // own stack opens nothing a task would need held open.
            pam->closeSession(handle.Get(), PAM_SILENT);
        }
    }
    if (result != PAM_SUCCESS) {
        reason = said.empty() ? pam->error(handle.Get(), result) : said;
    }
    const Status status = StatusFromPam(result);
    return Succeeded(status) ? status : Fail(status);
}

} // namespace platform
