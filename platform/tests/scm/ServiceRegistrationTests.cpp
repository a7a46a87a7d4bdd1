// Registrations as the platform keeps them: values of the service's key, the
// key's own subkeys left alone, deletion at once or once stopped, automatic
// start when the manager starts.
#include "ManagerFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>

using namespace platform;

namespace {

// Ends in a backslash, so that a service's name, with or without a subkey, can be appended
// directly.
const std::u16string ServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";

// Failing to open the key is no test failure, since some callers want it gone: they get a key that
// is not open and, if they pass a pointer, the reason. Only the connection to the registry is
// expected to succeed.
RegistryKey OpenKey(const std::u16string& path, Status* status = nullptr) {
    RegistryKey hive;
    RegistryKey key;
    EXPECT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
    Status s = hive.Open(path, key);
    if (status) {
        *status = s;
    }
    return key;
}

// Every failure of the query reads as "no such value", so a test that expects values to be missing
// should first make sure that the key is open.
bool HasValue(const RegistryKey& key, const std::u16string& name) {
    ValueType type;
    std::vector<uint8_t> data;
    return Succeeded(key.QueryValue(name, type, data));
}

} // namespace

class ServiceRegistration : public ManagerFixture {};

TEST_F(ServiceRegistration, CreateWritesTheValuesWithTheirTypes) {
    ServiceConfig config;
    config.name = u"Valued";
    config.displayName = u"A valued service";
    config.serviceType = ServiceOwnProcess | ServiceInteractive;
    config.startType = StartAutomatic;
    config.errorControl = ErrorNormal;
    // Nothing has to exist at this path: registering stores it as it stands, and it would matter
    // only at a start.
    config.binaryPath = u"C:\\WINNT\\System32\\valued.exe";
    ServiceHandle service;
    ASSERT_EQ(CreateService(OpenManager(), config, ServiceAllAccess, service), Status::Success);

    // Registered as "Valued" and opened as "valued": key names are compared without regard to
    // case.
    RegistryKey key = OpenKey(ServicesKey + u"valued");
    ASSERT_TRUE(key.IsOpen());
    struct Expected {
        const char16_t* name;
        ValueType type;
        std::vector<uint8_t> data;
    };
    // The two type flags make 0x110, stored as a little-endian double word: 10 01 00 00.
    const std::vector<uint8_t> dword0x110 = {0x10, 0x01, 0, 0};
    // The image path is an expandable string, unlike the other two strings. ObjectName is written
    // although the configuration names no account: LocalSystem is what the manager fills in.
    const Expected values[] = {
        {u"Type", ValueType::Dword, dword0x110},
        {u"Start", ValueType::Dword, {2, 0, 0, 0}},
        {u"ErrorControl", ValueType::Dword, {1, 0, 0, 0}},
        {u"ImagePath", ValueType::ExpandString, EncodeRegString(config.binaryPath)},
        {u"DisplayName", ValueType::String, EncodeRegString(u"A valued service")},
        {u"ObjectName", ValueType::String, EncodeRegString(u"LocalSystem")},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(ToUtf8(v.name));
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        ASSERT_EQ(key.QueryValue(v.name, type, data), Status::Success);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(data, v.data);
    }

    ServiceConfig read;
    // Queried through a third spelling, on a handle with read access only.
    ASSERT_EQ(QueryServiceConfig(Open("VALUED", ServiceReadAccess), read), Status::Success);
    EXPECT_EQ(read.name, u"Valued"); // the registered spelling
    EXPECT_EQ(read.displayName, config.displayName);
    EXPECT_EQ(read.serviceType, config.serviceType);
    EXPECT_EQ(read.startType, StartAutomatic);
    EXPECT_EQ(read.binaryPath, config.binaryPath);
    EXPECT_EQ(read.accountName, u"LocalSystem");
}

TEST_F(ServiceRegistration, CreateRefusesATakenNameButNotAKeyWithOnlySubkeys) {
    // The cron service's installer may have made its keys before the registration.
    RegistryKey hive;
    ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
    RegistryKey entries;
    // Creating a subkey creates the service's key along with it, but without any of the values
    // that make a registration. Such a key must not count as a taken name.
    ASSERT_EQ(hive.Create(ServicesKey + u"kelvand2\\Entries", u"REG_SZ", entries), Status::Success);
    ASSERT_EQ(hive.Create(ServicesKey + u"kelvand2\\Allow", u"REG_SZ", entries), Status::Success);

    EXPECT_EQ(Register("kelvand2"), Status::Success);
    EXPECT_EQ(Register("kelvand2"), Status::ServiceExists);
    // Names that differ only in case are the same service.
    EXPECT_EQ(Register("KELVAND2"), Status::ServiceExists);
    EXPECT_EQ(LastError(), Code(Status::ServiceExists));

    // The empty name, both kinds of path separator, the two relative path names and a control
    // character are refused, as each would be unfit for a key or file name.
    const char* const badNames[] = {"", "a\\b", "a/b", ".", "..", "tab\there"};
    for (const char* name : badNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Register(name), Status::InvalidParameter);
    }
    // Made of harmless letters, so only its length of 257 can be the reason for the refusal.
    EXPECT_EQ(Register(std::string(257, 'x')), Status::InvalidParameter);
}

TEST_F(ServiceRegistration, DeleteRemovesTheValuesAndKeepsTheServicesOwnData) {
    ASSERT_EQ(Register("keeper"), Status::Success);
    RegistryKey hive;
    ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
    RegistryKey sub;
    ASSERT_EQ(hive.Create(ServicesKey + u"keeper\\Entries", u"REG_SZ", sub), Status::Success);
    RegistryKey key = OpenKey(ServicesKey + u"keeper");
    // Stored in the service's key itself, beside the registration's values, so the deletion has to
    // pick its own values and cannot simply empty the key.
    ASSERT_EQ(key.SetDword(u"EventLogging", 1), Status::Success);
    ASSERT_EQ(Register("plain"), Status::Success);

    ASSERT_EQ(DeleteService(Open("keeper")), Status::Success);
    ASSERT_EQ(DeleteService(Open("plain")), Status::Success);

    // Opened anew, so that the checks look at the key as it is after the deletion.
    key = OpenKey(ServicesKey + u"keeper");
    // Must hold before the loop below: on a key that is not open, HasValue would be false for
    // every name and prove nothing.
    ASSERT_TRUE(key.IsOpen());
    for (const char16_t* value :
         {u"Type", u"Start", u"ErrorControl", u"ImagePath", u"DisplayName", u"ObjectName"}) {
        EXPECT_FALSE(HasValue(key, value)) << ToUtf8(value);
    }
    EXPECT_TRUE(HasValue(key, u"EventLogging"));
    EXPECT_TRUE(OpenKey(ServicesKey + u"keeper\\Entries").IsOpen());
    // A key with nothing of its own left goes with its registration.
    Status status = Status::Success;
    // Only the status matters here; the key returned is dropped.
    OpenKey(ServicesKey + u"plain", &status);
    EXPECT_EQ(status, Status::NotFound);

    ServiceHandle gone;
    EXPECT_EQ(OpenService(OpenManager(), u"keeper", ServiceAllAccess, gone),
              Status::ServiceDoesNotExist);
    // The name is free again.
    EXPECT_EQ(Register("keeper"), Status::Success);
}

TEST_F(ServiceRegistration, ARunningServiceIsDeletedOnceItStops) {
    ASSERT_EQ(Register("doomed"), Status::Success);
    ServiceHandle service = Open("doomed");
    ASSERT_EQ(StartService(service, {}), Status::Success);
    WaitForState("doomed", ServiceRunning);

    // Succeeds at once although the service is running: the deletion is only marked. The second
    // request then gets a status of its own, and so does an attempt to register the name again.
    ASSERT_EQ(DeleteService(service), Status::Success);
    EXPECT_EQ(DeleteService(service), Status::ServiceMarkedForDelete);
    EXPECT_EQ(Register("doomed"), Status::ServiceMarkedForDelete);
    // Until the service stops, its values stay in the registry and it goes on running undisturbed.
    EXPECT_TRUE(HasValue(OpenKey(ServicesKey + u"doomed"), u"ImagePath"));
    EXPECT_EQ(Query("doomed").currentState, ServiceRunning);

    ServiceStatusRecord status;
    // The handle opened before the deletion still works, which is how a marked service can be
    // stopped at all.
    ASSERT_EQ(ControlService(service, ControlStop, status), Status::Success);
    // The registration goes with the report of stopped, the manager's record
    // once the process has ended; until both are gone the name stays taken.
    EXPECT_TRUE(WaitUntil(
        [&] { return QueryServiceStatus(service, status) == Status::ServiceDoesNotExist; }));
    EXPECT_FALSE(OpenKey(ServicesKey + u"doomed").IsOpen());
    EXPECT_EQ(Register("doomed"), Status::Success);
}

TEST_F(ServiceRegistration, TheManagerStartsAutomaticServicesWhenItStarts) {
    ASSERT_EQ(Register("early", StartAutomatic), Status::Success);
    ASSERT_EQ(Register("late", StartDemand), Status::Success);
    // Registering a service as automatic does not start it; that happens only when a manager
    // starts.
    EXPECT_EQ(Query("early").currentState, ServiceStopped);
    ASSERT_EQ(StopDaemon(), 0);

    // The new manager runs on the same root, so it finds both registrations in the registry that
    // the first one left.
    StartDaemon();
    // Started before the socket was published: never seen stopped.
    EXPECT_NE(Query("early").currentState, ServiceStopped);
    WaitForState("early", ServiceRunning);
    EXPECT_TRUE(WaitForTrace("early", "ARGS early"));
    EXPECT_EQ(Query("late").currentState, ServiceStopped);
}

TEST_F(ServiceRegistration, AServiceOutlivingItsManagerStopsAndAMarkedDeletionSurvivesARestart) {
    ASSERT_EQ(Register("orphan"), Status::Success);
    ServiceHandle service = Open("orphan");
    ASSERT_EQ(StartService(service, {}), Status::Success);
    WaitForState("orphan", ServiceRunning);
    // The service is running, so this only marks it. The mark has to be stored outside the
    // manager's memory, as the process is killed before the service stops.
    ASSERT_EQ(DeleteService(service), Status::Success);
    service.Close();

    // A manager that dies cannot stop its services any more; their
    // dispatchers ask them to stop themselves.
    ::kill(m_daemonPid, SIGKILL);
    int ignored = 0;
    ::waitpid(m_daemonPid, &ignored, 0);
    // The daemon has been reaped here, so its pid may be given to another process and must not be
    // signalled or waited for again.
    m_daemonPid = 0;
    // Nobody sent this stop through a manager: it comes from the service's own dispatcher once its
    // connection is lost.
    EXPECT_TRUE(WaitForTrace("orphan", "CONTROL 1"));
    // Waits for the service's end before a new manager starts, so that the new one meets a marked
    // registration whose service is no longer running.
    EXPECT_TRUE(WaitForTrace("orphan", "STOPPED"));

    StartDaemon();
    Status status = Status::Success;
    OpenKey(ServicesKey + u"orphan", &status);
    // The new manager carried out the marked deletion when it started, without any client asking
    // for it again.
    EXPECT_EQ(status, Status::NotFound);
}

TEST_F(ServiceRegistration, AWindowsImagePathGoesThroughTheDriveMap) {
    // The folder c below drives stands for drive C: of this root.
    const std::string folder = m_root + "/drives/c/Tools";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Program("test_service"), folder + "/Test_Service.exe");
    ServiceConfig config;
    config.name = u"windowsy";
    // Differs in case from the folder and the file made above, so the lookup must ignore case in
    // each part: C:\TOOLS\test_service.EXE has to find drives/c/Tools/Test_Service.exe.
    config.binaryPath = u"C:\\TOOLS\\test_service.EXE";
    ServiceHandle service;
    ASSERT_EQ(CreateService(OpenManager(), config, ServiceAllAccess, service), Status::Success);
    ASSERT_EQ(StartService(service, {}), Status::Success);
    WaitForState("windowsy", ServiceRunning);
}
