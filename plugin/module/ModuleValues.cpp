#include "module/ModuleValues.h"

#include "module/ModuleIdentity.h"
#include "module/PathNames.h"
#include "rules/DefaultPort.h"

#include <atomic>
#include <cctype>

namespace {

struct PortLockLifetime {
    PortLockLifetime() { InitializeCriticalSection(&portLock); }
    ~PortLockLifetime() { DeleteCriticalSection(&portLock); }
};

// The lower-case form is written once into its own buffer and then published
// by one pointer store, so a reader sees either the whole old name or the
// whole new one.
char lowerCaseName[MAX_PATH + 1];
std::atomic<const char*> publishedName{nullptr};
std::atomic<bool> lowerCaseStarted{false};

} // namespace

CRITICAL_SECTION portLock;
std::atomic<DWORD> portLockOwner{0};
int portLockDepth = 0;

// Definition order is construction order within one file, and destruction
// runs in reverse: the lock goes first, the module path last.
const std::wstring modulePath = GetModulePath();
// Split before the conversion: in a multi-byte code page a backslash byte
// may be the second half of a letter.
static const std::string moduleName = AnsiText(ExtractFileNameWithoutExtension(modulePath));
const std::wstring configPath = ChangeFileExtension(GetModulePath(), L".cfg");
std::string comPort = kDefaultPortName;
static PortLockLifetime portLockLifetime;

const char* CurrentModuleName() {
    const char* name = publishedName.load(std::memory_order_acquire);
    return name ? name : moduleName.c_str();
}

// Lower case from the first worker start on, and never back, even after
// Disconnect: on purpose, as the plug-in has always behaved. The variable's
// name (pellumoState) is formed from this form, and hosts that match the log
// lines see the name change once only.
void LowerCaseModuleName() {
    if (lowerCaseStarted.exchange(true, std::memory_order_acq_rel)) {
        // A second worker starting at the same moment waits the few steps
        // until the first has published, so that it, too, logs the new name.
        while (!publishedName.load(std::memory_order_acquire))
            SwitchToThread();
        return;
    }
    std::string::size_type length = moduleName.size() < MAX_PATH ? moduleName.size() : MAX_PATH;
    for (std::string::size_type i = 0; i < length; ++i)
        lowerCaseName[i] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(moduleName[i])));
    lowerCaseName[length] = '\0';
    publishedName.store(lowerCaseName, std::memory_order_release);
}
