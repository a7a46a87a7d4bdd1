// kelvand2: the cron service, and its console commands.
#include "service/AdminCommands.h"

int main(int argc, char** argv) {
    return RunKelvand(argc, argv);
}
