// The development console's data files as it reads them at start and on every request.
//
// Input: a first line naming the file ("accounts" or "site"), then the file's bytes.

#include "fuzz_support.h"
#include "store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace tarvik::devconsole;
namespace fuzz = tarvik::fuzz;

namespace {

Store* g_store = nullptr;

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write a data file");
    file.write(bytes);
}

QByteArray read(const QString& path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), "cannot read a data file");
    return file.readAll();
}

bool same(const Account& a, const Account& b)
{
    return a.name == b.name && a.token == b.token && a.hash == b.hash &&
           (a.hash.empty() || (a.salt == b.salt && a.iterations == b.iterations));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid(), "no temporary folder");
    static Store store(dir.path());
    g_store = &store;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray rest = fuzz::bytes(data, size);
    const QByteArray which = fuzz::takeLine(rest);
    if (which == "accounts") {
        write(g_store->accountsPath(), rest);
        // A broken file is refused with StoreError naming it; anything else escaping would take
        // the console down on the next request.
        Accounts loaded;
        try {
            loaded = g_store->loadAccounts();
        } catch (const StoreError& e) {
            FUZZ_CHECK(std::string(e.what()).find("accounts.json") != std::string::npos,
                       "the refusal does not name the file");
            return 0;
        }
        // What the console writes back, it reads back as the same accounts, and writing that
        // again gives the same bytes.
        g_store->saveAccounts(loaded);
        const QByteArray first = read(g_store->accountsPath());
        Accounts again;
        try {
            again = g_store->loadAccounts();
        } catch (const StoreError& e) {
            fuzz::fail(e.what(), __FILE__, __LINE__);
        }
        FUZZ_CHECK(again.size() == loaded.size(), "accounts were lost on the way back");
        for (const auto& [email, account] : loaded) {
            const auto it = again.find(email);
            FUZZ_CHECK(it != again.end() && same(account, it->second), "an account changed");
        }
        g_store->saveAccounts(again);
        FUZZ_CHECK(read(g_store->accountsPath()) == first, "writing the accounts is not stable");
    } else if (which == "site") {
        write(g_store->sitePath(), rest);
        try {
            const nlohmann::ordered_json site = g_store->loadSite();
            FUZZ_CHECK(site.is_object(), "the site configuration is not an object");
            (void)site.dump(); // what the console serves
        } catch (const StoreError& e) {
            FUZZ_CHECK(std::string(e.what()).find("site.json") != std::string::npos,
                       "the refusal does not name the file");
        }
    }
    return 0;
}
