// A minimal host: an application object with a registrar, LoadApp, and a few operations of the
// registered report manager. Paths are Windows path texts, as a host hands them over; on Linux the
// library maps drive letters to directories (REPMAN_DRIVE_<X>).
#include <repman/repman.h>

#include <cstdio>

namespace {

class Registrar final : public IXRegistrar {
public:
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    int32_t RegisterInterface(int32_t id, IXUnknown* object) override {
        if (id == kRepManInterfaceId) manager = static_cast<IXRepMan*>(object);
        return 0;
    }
    IXRepMan* manager = nullptr;
};

// The application object, and the one host object the example reports for.
class Application final : public CHostObject {
public:
    explicit Application(const char* name, IXApp* parent = nullptr) : CHostObject(parent), m_name(name) {}
    IXUnknown* GetInterface(int32_t id) override { return id == kRegistrarInterfaceId ? &registrar : nullptr; }
    int32_t Release() override { return 0; }
    const char* GetName() override { return m_name; }
    Registrar registrar;

private:
    const char* m_name;
};

}  // namespace

int main(int argc, char** argv) {
    const char* root = argc > 1 ? argv[1] : "C:\\ExampleReports";
    std::printf("library version: %s\n", RepManVersion());

    Application app("host-cpp");
    if (LoadApp(&app) != 0 || app.registrar.manager == nullptr) {
        std::fprintf(stderr, "LoadApp did not register the report manager\n");
        return 1;
    }
    IXRepMan& manager = *app.registrar.manager;

    CString path;
    if (manager.SetRootPath(root) != 0 || manager.GetRootPath(path) != 0) return 1;
    std::printf("root path: %s\n", path.c_str());

    // 2005-03-07 10:00:00 on the host's calendar.
    const double time = 1110189600.0;
    CString directory;
    if (manager.GetReportDirectory(time, directory) != 0) return 1;
    std::printf("report directory: %s\n", directory.c_str());

    Application receiver("Status", &app);
    CString fileName;
    if (manager.MakeReportFileName(fileName, time, &receiver, nullptr, "North", nullptr, "xml", false) != 0) return 1;
    std::printf("report file name: %s\n", fileName.c_str());
    return 0;
}
