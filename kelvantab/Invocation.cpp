#include "kelvantab/Invocation.h"

#include <cstdio>
#include <getopt.h>

namespace {

enum LongOnly {
    OptComputer = 256,
    OptJson,
    OptNoNotify,
    OptReplace,
    OptSystem,
    OptSkipUnsupported,
    OptDisabled,
    OptPriority,
    OptRunAs,
    OptDomain,
    OptPasswordStdin,
    OptInteract,
    OptTimeLimit,
    OptRandomDelay,
    OptOverlap,
    OptLast,
    OptOutput,
    OptRaw,
    OptCount,
    OptLine,
    OptFailed,
    OptSince,
    OptAll,
    OptAsOwner,
    OptAsService,
};

const option LongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"computer", required_argument, nullptr, OptComputer},
    {"json", no_argument, nullptr, OptJson},
    {"no-notify", no_argument, nullptr, OptNoNotify},
    {"replace", no_argument, nullptr, OptReplace},
    {"system", no_argument, nullptr, OptSystem},
    {"skip-unsupported", no_argument, nullptr, OptSkipUnsupported},
    {"disabled", no_argument, nullptr, OptDisabled},
    {"priority", required_argument, nullptr, OptPriority},
    {"run-as", required_argument, nullptr, OptRunAs},
    {"domain", required_argument, nullptr, OptDomain},
    {"password-stdin", no_argument, nullptr, OptPasswordStdin},
    {"interact", no_argument, nullptr, OptInteract},
    {"time-limit", required_argument, nullptr, OptTimeLimit},
    {"random-delay", required_argument, nullptr, OptRandomDelay},
    {"overlap", required_argument, nullptr, OptOverlap},
    {"last", required_argument, nullptr, OptLast},
    {"output", required_argument, nullptr, OptOutput},
    {"raw", no_argument, nullptr, OptRaw},
    {"count", required_argument, nullptr, OptCount},
    {"line", required_argument, nullptr, OptLine},
    {"failed", no_argument, nullptr, OptFailed},
    {"since", required_argument, nullptr, OptSince},
    {"all", no_argument, nullptr, OptAll},
    {"as-owner", no_argument, nullptr, OptAsOwner},
    {"as-service", no_argument, nullptr, OptAsService},
    {nullptr, 0, nullptr, 0},
};

} // namespace

const char* UsageText() {
    return "Usage: kelvantab [--computer NAME] COMMAND ...\n"
           "\n"
           "  list [ACCOUNT] [--json]         entries as crontab lines with kelvantab comments\n"
           "  export [ACCOUNT]                crontab lines only (all accounts: system form)\n"
           "  import ACCOUNT [FILE|-] [--replace] [--skip-unsupported] [--password-stdin]\n"
           "      [--as-service]\n"
           "  import --system [FILE|-] [--replace] [--skip-unsupported]\n"
           "  edit ACCOUNT                    edit the lines with $VISUAL or $EDITOR\n"
           "  add ACCOUNT 'MIN HOUR DOM MON DOW' COMMAND [--disabled]\n"
           "      [--priority realtime|high|normal|idle] [--interact]\n"
           "      [--run-as USER [--domain D] --password-stdin]\n"
           "      [--time-limit MIN] [--overlap start|skip|stop] [--as-owner|--as-service]\n"
           "      [--random-delay SEC]\n"
           "  remove ACCOUNT NUMBER\n"
           "  enable ACCOUNT NUMBER | disable ACCOUNT NUMBER\n"
           "  allow ACCOUNT | disallow ACCOUNT\n"
           "  accounts [--all] [--json]       accounts, allowed state, entry count\n"
           "  run ACCOUNT NUMBER              start the entry now (Run Now)\n"
           "  history [ACCOUNT [NUMBER]] [--last N] [--output RUN|last [--raw]] [--json]\n"
           "      [--failed] [--since TIME]   failed runs only; runs since TIME (2027-01-05,\n"
           "                                  '2027-01-05 18:00', today, yesterday, -24h)\n"
           "  running [--json]                the runs in progress\n"
           "  next [ACCOUNT [NUMBER]] [--count N] [--json]\n"
           "                                  the next starts on the computer's clock\n"
           "  next --line 'MIN HOUR DOM MON DOW' [--count N] [--json]\n"
           "                                  check a schedule and show its next starts\n"
           "\n"
           "Options:\n"
           "  --computer NAME   work on another computer of the network map\n"
           "  --no-notify       do not tell the service to reload after a change\n"
           "  --json            listings as JSON\n"
           "  -h, --help        this text\n"
           "\n"
           "Exit status: 0 done, 1 refused or failed, 2 bad input.\n";
}

bool Invocation::Parse(int argc, char** argv) {
    optind = 1;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", LongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            help = true;
            break;
        case OptComputer:
            computer = optarg;
            break;
        case OptJson:
            json = true;
            break;
        case OptNoNotify:
            noNotify = true;
            break;
        case OptReplace:
            replace = true;
            break;
        case OptSystem:
            system = true;
            break;
        case OptSkipUnsupported:
            skipUnsupported = true;
            break;
        case OptDisabled:
            disabled = true;
            break;
        case OptPriority:
            priority = optarg;
            break;
        case OptRunAs:
            runAs = optarg;
            break;
        case OptDomain:
            domain = optarg;
            break;
        case OptPasswordStdin:
            passwordStdin = true;
            break;
        case OptInteract:
            interact = true;
            break;
        case OptFailed:
            failed = true;
            break;
        case OptSince:
            since = optarg;
            break;
        case OptTimeLimit:
            timeLimit = optarg;
            break;
        case OptRandomDelay:
            randomDelay = optarg;
            break;
        case OptOverlap:
            overlap = optarg;
            break;
        case OptLast:
            last = optarg;
            break;
        case OptOutput:
            output = optarg;
            break;
        case OptRaw:
            raw = true;
            break;
        case OptCount:
            count = optarg;
            break;
        case OptLine:
            line = optarg;
            break;
        case OptAll:
            all = true;
            break;
        case OptAsOwner:
        case OptAsService:
            if (asOwner && *asOwner != (c == OptAsOwner)) {
                std::fprintf(stderr, "kelvantab: --as-owner and --as-service exclude each other\n");
                return false;
            }
            asOwner = c == OptAsOwner;
            break;
        default:
            std::fprintf(stderr, "kelvantab: %s: %s\n", argv[optind - 1],
                         c == ':' ? "needs a value" : "unknown option");
            return false;
        }
    }
    if (optind < argc)
        command = argv[optind++];
    for (; optind < argc; ++optind)
        words.emplace_back(argv[optind]);
    return true;
}
