/*
 * Chooses once, at construction, how messages are answered for the object's lifetime: by a person
 * at real boxes, or by fixed answers with the text on standard error. Only the second way
 * registers a handler directly here, so only then does the destructor put the previous one back.
 */
#include "setup/script/SetupMessageBoxHandler.h"

#include "platform/common/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SetupMessageBoxHandler::SetupMessageBoxHandler() {
    if (!Unattended()) {
        m_boxes = std::make_unique<QtMessageBoxHandler>(QtMessageBoxHandler::Options{});
        return;
    }
    m_previous = platform::SetMessageHandler([](const platform::MessageRequest& request) {
        const std::string line =
            platform::ToUtf8(request.caption) + ": " + platform::ToUtf8(request.text) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return UnattendedAnswer(request.buttons);
    });
    m_installed = true;
}

SetupMessageBoxHandler::~SetupMessageBoxHandler() {
    if (m_installed) {
        platform::SetMessageHandler(m_previous);
    }
}

bool SetupMessageBoxHandler::Unattended() {
    const char* toStandardError = std::getenv("KV_MESSAGES_TO_STDERR");
    // MSCUISTF_SCRIPT counts as soon as it exists, even empty; KV_MESSAGES_TO_STDERR must be
    // exactly "1".
    return std::getenv("MSCUISTF_SCRIPT") != nullptr ||
           (toStandardError != nullptr && std::strcmp(toStandardError, "1") == 0);
}

platform::MessageAnswer SetupMessageBoxHandler::UnattendedAnswer(platform::MessageButtons buttons) {
    switch (buttons) {
    case platform::MessageButtons::OkCancel:
    case platform::MessageButtons::YesNoCancel:
    case platform::MessageButtons::RetryCancel:
        return platform::MessageAnswer::Cancel;
    case platform::MessageButtons::YesNo:
        return platform::MessageAnswer::No;
    // Leaves the switch for the OK below, which also answers a value outside the enumeration.
    case platform::MessageButtons::Ok:
        break;
    }
    return platform::MessageAnswer::Ok;
}
