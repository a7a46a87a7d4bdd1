/*
 * Sets the editor's options on the base handler, which does the rest.
 */
#include "editor/MessageBoxHandler.h"

#include "editor/Resources.h"

MessageBoxHandler::MessageBoxHandler()
    : QtMessageBoxHandler({.defaultCaption = AppTitle(),
                           .firstButtonIsDefault = true,
                           .reactivatePreviousWindow = true}) {}
