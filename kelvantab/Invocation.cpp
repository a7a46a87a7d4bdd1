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
    OptTimeout,
    OptFailed,
    OptSince,
    OptMailOn,
    OptMailTo,
    OptAll,
    OptAsOwner,
    OptAsService,
    OptName,
    OptParallel,
    OptInventory,
    OptCheck,
    OptDiff,
    OptPrune,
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
    {"timeout", required_argument, nullptr, OptTimeout},
    {"failed", no_argument, nullptr, OptFailed},
    {"since", required_argument, nullptr, OptSince},
    {"mail-on", required_argument, nullptr, OptMailOn},
    {"mail-to", required_argument, nullptr, OptMailTo},
    {"all", no_argument, nullptr, OptAll},
    {"as-owner", no_argument, nullptr, OptAsOwner},
    {"as-service", no_argument, nullptr, OptAsService},
    {"name", required_argument, nullptr, OptName},
    {"parallel", required_argument, nullptr, OptParallel},
    {"inventory", required_argument, nullptr, OptInventory},
    {"check", no_argument, nullptr, OptCheck},
    {"diff", no_argument, nullptr, OptDiff},
    {"prune", no_argument, nullptr, OptPrune},
    {nullptr, 0, nullptr, 0},
};

} // namespace

const char* UsageText() {
    return "Usage: kelvantab [--computer TARGETS] COMMAND ...\n"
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
           "      [--mail-on output|failure|always|never] [--mail-to ADDRESS[,ADDRESS...]]\n"
           "      [--random-delay SEC]\n"
           "      [--name NAME]\n"
           "  ensure ACCOUNT --name NAME 'MIN HOUR DOM MON DOW' COMMAND [add's options]\n"
           "                                  make the named entry so; says unchanged\n"
           "  apply FILE [--check] [--diff] [--prune]\n"
           "                                  make the file's accounts and entries so\n"
           "  remove ACCOUNT NUMBER | remove ACCOUNT --name NAME\n"
           "  enable ACCOUNT NUMBER | disable ACCOUNT NUMBER (or --name NAME)\n"
           "  allow ACCOUNT | disallow ACCOUNT\n"
           "  accounts [--all] [--json]       accounts, allowed state, entry count\n"
           "  run ACCOUNT NUMBER              start the entry now (Run Now); or --name NAME\n"
           "  history [ACCOUNT [NUMBER]] [--last N] [--output RUN|last [--raw]] [--json]\n"
           "      [--failed] [--since TIME]   failed runs only; runs since TIME (2027-01-05,\n"
           "                                  '2027-01-05 18:00', today, yesterday, -24h)\n"
           "  status [--json]                 the service, entries, accounts, last run,\n"
           "                                  failed runs of the last 24 hours\n"
           "  running [--json]                the runs in progress\n"
           "  next [ACCOUNT [NUMBER]] [--count N] [--json]\n"
           "                                  the next starts on the computer's clock\n"
           "  next --line 'MIN HOUR DOM MON DOW' [--count N] [--json]\n"
           "                                  check a schedule and show its next starts\n"
           "  -l [ACCOUNT] | -e [ACCOUNT]     as crontab: list, edit\n"
           "  -r [-i] [ACCOUNT]               remove the whole schedule (-i: ask first)\n"
           "\n"
           "A user who is not an administrator leaves ACCOUNT out (or names their own)\n"
           "and works on their own schedule through the service.\n"
           "\n"
           "Options:\n"
           "  --computer TARGETS\n"
           "                    work on other computers: NAME, NAME,NAME..., @GROUP\n"
           "                    (a workgroup or group of the network map or inventory),\n"
           "                    @all; several run side by side, one line each\n"
           "  --inventory FILE  groups and hosts from an Ansible INI inventory\n"
           "  --parallel N      computers at a time (default 16)\n"
           "  --no-notify       do not tell the service to reload after a change\n"
           "  --timeout SECONDS the most the command waits for another computer (30)\n"
           "  --json            listings as JSON\n"
           "  -h, --help        this text\n"
           "\n"
           "Exit status: 0 done (on every computer), 1 refused or failed (on some),\n"
           "2 bad input (nothing was done).\n";
}

namespace {

const char* CrontabAlias(int option) {
    return option == 'e' ? "edit" : option == 'l' ? "list" : "remove-all";
}

} // namespace

bool Invocation::Parse(int argc, char** argv) {
    std::string alias;
    // 0: glibc starts afresh, also for a second command line in one process.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":helri", LongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            help = true;
            break;
        // crontab's spellings, for the hands that type them
        case 'e':
        case 'l':
        case 'r':
            if (!alias.empty() && alias != CrontabAlias(c)) {
                std::fprintf(stderr, "kelvantab: -e, -l and -r exclude each other\n");
                return false;
            }
            alias = CrontabAlias(c);
            break;
        case 'i':
            ask = true;
            break;
        case OptComputer:
            computer = optarg;
            break;
        case OptTimeout: {
            const std::string text = optarg;
            constexpr uint32_t kMostSeconds = 86400;
            if (text.empty() || text.size() > 5 ||
                text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(text) == 0 || std::stoul(text) > kMostSeconds) {
                std::fprintf(stderr, "kelvantab: --timeout needs seconds from 1 to %u\n",
                             kMostSeconds);
                return false;
            }
            timeoutSeconds = static_cast<uint32_t>(std::stoul(text));
            break;
        }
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
        case OptMailOn:
            mailOn = optarg;
            break;
        case OptMailTo:
            mailTo = optarg;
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
        case OptName:
            name = optarg;
            break;
        case OptParallel:
            parallel = optarg;
            break;
        case OptInventory:
            inventory = optarg;
            break;
        case OptCheck:
            check = true;
            break;
        case OptDiff:
            diff = true;
            break;
        case OptPrune:
            prune = true;
            break;
        default:
            std::fprintf(stderr, "kelvantab: %s: %s\n", argv[optind - 1],
                         c == ':' ? "needs a value" : "unknown option");
            return false;
        }
    }
    if (ask && alias != "remove-all") {
        std::fprintf(stderr, "kelvantab: -i goes with -r\n");
        return false;
    }
    if (!alias.empty())
        command = alias;
    else if (optind < argc)
        command = argv[optind++];
    for (; optind < argc; ++optind)
        words.emplace_back(argv[optind]);
    return true;
}
