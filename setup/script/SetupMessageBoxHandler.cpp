#include "setup/script/SetupMessageBoxHandler.h"

SetupMessageBoxHandler::SetupMessageBoxHandler() : QtMessageBoxHandler({}) {}
