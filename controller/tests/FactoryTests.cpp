/*
 * Tests the aggregate module factory, the factory bound to one library and the version reader
 * against test libraries linked into scratch folders. MakeFolder builds a plug-in folder of
 * symbolic links and text files, and CModulesFactory probes that folder when it is constructed.
 * The built-in classes are numbered first and the library classes after them. Loaded asks the
 * loader whether a library is mapped, so the tests can follow loading and unloading as modules are
 * created and destroyed. CLogRecorder captures the lines the factories log when something fails.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>

#include "Assert.h"
#include "ControllerTestUtil.h"
#include "ModulesFactory.h"
#include "ModulesFactoryDLL.h"
#include "ProgramInfo.h"

using namespace ctltest;
namespace fs = std::filesystem;

namespace {

// Whether the library is mapped in the process right now (without loading it).
bool Loaded(const std::string& path)
{
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already mapped, and it then
    // raises the reference count. dlclose drops that count again, so the check leaves the load
    // state as it found it. canonical resolves the link to the real file and throws if the path
    // does not exist.
    void* h = dlopen(fs::canonical(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

// A plug-in folder of links to the test libraries (and other files), made in the given order.
std::string MakeFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // ScratchDir empties the folder first, so a rerun never finds links left from an earlier run.
    const std::string dir = ScratchDir(name);
    for (const auto& [file, target] : entries) {
        // A target that starts with "text:" becomes a plain file holding the rest, e.g.
        // "text:ignored" writes "ignored". Any other target names a test library, which is linked
        // under the given file name.
        if (target.rfind("text:", 0) == 0)
            WriteText(dir + "/" + file, target.substr(5));
        else
            fs::create_symlink(PluginPath(target.c_str()), dir + "/" + file);
    }
    return dir;
}

// The entries of the built-in classes, which lead every info string.
const std::string kBuiltIn = "Controller.dll, вер. 1.0 (Internal module)\nController.dll, вер. 1.0 (Internal module)\n"
                             "Controller.dll, вер. 1.0 (Internal module)\n";

}  // namespace

TEST(ModulesFactory, ProbesTheFolderInNameOrderAndNumbersTheClasses)
{
    CLogRecorder log;
    // Made out of name order: the index must not depend on the order the folder lists them in.
    const std::string dir = MakeFolder("probe", {{"d_junk.so", "text:not a library"},
                                                 {"c_refuse.so", "Refuse"},
                                                 {"b.so", "Source"},
                                                 {"a.so", "Sink"},
                                                 {"e_notes.txt", "text:ignored"}});
    // The constructor probes every file in the folder. Only the refusing library and the
    // non-library count as failed packages; the .txt file does not.
    CModulesFactory factory(dir.c_str(), nullptr, nullptr);
    EXPECT_EQ(log.Count("\t\tLoading package FAILED"), 2);  // the refusing library and the junk file
    // The built-in classes come first.
    ASSERT_EQ(factory.Count(), 5);
    // The three built-in classes take indexes 0 to 2, so the count is 3 + 2 = 5. The library
    // classes follow in file name order: a.so (Sink) at 3 and b.so (Source) at 4, although b.so
    // was made first.
    EXPECT_EQ(factory.GetClass(0), "TPluginScheme");
    EXPECT_EQ(factory.GetClass(2), "TPluginSchemeOutput");
    EXPECT_EQ(factory.GetClass(3), "TTestSink");
    EXPECT_EQ(factory.GetClass(4), "TTestSource");
    EXPECT_EQ(factory.FindClass("TTestSource"), 4);
    EXPECT_EQ(factory.FindClass("TTestsource"), -1);  // exact match only

    IModulesFactory* f = nullptr;
    int local = -1;
    // Global index 4 maps to b.so's library factory and its local index 0, the first class of that
    // library. Index 5 is past the end and yields -1.
    ASSERT_EQ(factory.GetModuleFactory(4, &f, &local), 0);
    EXPECT_EQ(local, 0);
    EXPECT_EQ(f->GetFileName(0), dir + "/b.so");
    EXPECT_EQ(factory.GetModuleFactory(5, &f, &local), -1);

    // An out-of-range index gives an empty name and logs the failed GetModuleFactory lookup once.
    // CreateInstance with index 7 returns -1 and leaves the pointer null.
    EXPECT_EQ(factory.GetClass(5), "");
    EXPECT_EQ(log.Count("CModulesFactory::GetClass: GetModuleFactory("), 1);
    IBasePluginInterface* m = nullptr;
    EXPECT_EQ(factory.CreateInstance(m, 7, "x"), -1);
    EXPECT_EQ(m, nullptr);

    // After the built-in lines comes one line per library in name order, as file, version and
    // description. The refused and junk files get no line.
    EXPECT_EQ(factory.GetInfoString(), kBuiltIn + "a.so, вер. 2.0 (Тестовый приёмник)\nb.so, вер. 1.2.3.4 (Тестовый источник)");
}

TEST(ModulesFactory, ALibraryIsLoadedOnlyWhileModulesOfItExist)
{
    const std::string dir = MakeFolder("lazy", {{"a.so", "Sink"}, {"b.so", "Pass"}});
    // Probing lists the classes without keeping a.so mapped.
    CModulesFactory factory(dir.c_str(), nullptr, nullptr);
    EXPECT_FALSE(Loaded(dir + "/a.so"));
    // b.so (Pass) has no version information, so its line keeps the separators around an empty
    // version and description.
    EXPECT_EQ(factory.GetInfoString(), kBuiltIn + "a.so, вер. 2.0 (Тестовый приёмник)\nb.so, вер.  ()");

    IBasePluginInterface *m1 = nullptr, *m2 = nullptr;
    // Index 3 is TTestSink of a.so; creating the first module maps the library.
    ASSERT_EQ(factory.CreateInstance(m1, 3, "one"), 0);
    EXPECT_STREQ(m1->Name(), "one");
    EXPECT_TRUE(Loaded(dir + "/a.so"));
    ASSERT_EQ(factory.CreateInstance(m2, 3, "two"), 0);

    // A module of another factory: the library factory refuses it, the aggregate finds the right one.
    IModulesFactory* passFactory = nullptr;
    int local = 0;
    ASSERT_EQ(factory.GetModuleFactory(4, &passFactory, &local), 0);
    // The Pass library's factory returns -6 for a module it did not make. The aggregate finds
    // a.so's factory for m1.
    EXPECT_EQ(passFactory->DestroyInstance(m1), -6);
    EXPECT_EQ(factory.DestroyInstance(m1), 0);
    // a.so stays mapped while m2 lives, and destroying m2 unmaps it. A second destroy of the same
    // pointer is refused with -6.
    EXPECT_TRUE(Loaded(dir + "/a.so"));
    EXPECT_EQ(factory.DestroyInstance(m2), 0);
    EXPECT_FALSE(Loaded(dir + "/a.so"));
    EXPECT_EQ(factory.DestroyInstance(m2), -6);
}

TEST(ModulesFactory, DeletingTheFactoryDestroysItsModulesAndUnloadsTheLibraries)
{
    CLogRecorder log;
    const std::string dir = MakeFolder("teardown", {{"a.so", "Sink"}});
    {
        CModulesFactory factory(dir.c_str(), nullptr, nullptr);
        IBasePluginInterface* m = nullptr;
        ASSERT_EQ(factory.CreateInstance(m, 3, "left"), 0);
    }
    // The factory's destructor destroys the module still alive, traced as "left destroy", before
    // it unloads a.so.
    EXPECT_TRUE(log.Has("[t] left destroy"));
    EXPECT_FALSE(Loaded(dir + "/a.so"));
}

TEST(ModulesFactory, ALibraryWhoseModuleCouldNotBeDestroyedStaysLoaded)
{
    CLogRecorder log;
    const std::string dir = MakeFolder("sticky", {{"s.so", "Sticky"}});
    {
        CModulesFactory factory(dir.c_str(), nullptr, nullptr);
        IBasePluginInterface* m = nullptr;
        ASSERT_EQ(factory.CreateInstance(m, 3, "sticky"), 0);
        EXPECT_EQ(factory.DestroyInstance(m), 0);
        // The aggregate still answers 0, but the library factory logs the failed destroy once. The
        // module counts as alive, so s.so stays mapped here and also after the factory is deleted
        // at the end of the block.
        EXPECT_EQ(log.Count("CModulesFactoryDLL::DestroyInstance: DLLDestroyInstance(plugins[Index])==0"), 1);
        EXPECT_TRUE(Loaded(dir + "/s.so"));  // the module still lives in it
    }
    EXPECT_TRUE(Loaded(dir + "/s.so"));
}

TEST(ModulesFactoryDLL, ProbeStates)
{
    CModulesFactoryDLL f;
    // A library that refuses the probe leaves the factory with no package path. A relative path is
    // rejected with -1 as well.
    EXPECT_EQ(f.SetPackageFile(PluginPath("Refuse").c_str()), -1);
    EXPECT_EQ(f.GetPackagePath(), "");
    EXPECT_EQ(f.SetPackageFile("relative/path.so"), -1);
    // SetPackageFile probes without loading: IsLoaded stays false until CreateInstance maps the
    // library.
    EXPECT_EQ(f.SetPackageFile(PluginPath("Source").c_str()), 0);
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_EQ(f.GetClass(0), "TTestSource");
    EXPECT_EQ(f.Count(), 1);
    EXPECT_EQ(f.GetVersion(0), "1.2.3.4");
    IBasePluginInterface* m = nullptr;
    ASSERT_EQ(f.CreateInstance(m, 0, "src"), 0);
    EXPECT_EQ(f.UnloadPackage(), -1);  // a module lives
    EXPECT_TRUE(f.IsLoaded());
    // Binding another library destroys the modules of this one first.
    EXPECT_EQ(f.SetPackageFile(PluginPath("Sink").c_str()), 0);
    EXPECT_EQ(f.PluginCount(), 0);
    EXPECT_EQ(f.GetClass(0), "TTestSink");
}

TEST(ProgramInfo, ReadsTheVersionBlockOfAFile)
{
    CProgramInfo info;
    EXPECT_EQ(info.GetVersion(), "");
    EXPECT_EQ(info.Language(), "041904E3");
    ASSERT_TRUE(info.OpenInfo(PluginPath("Source").c_str()));
    EXPECT_EQ(info.GetVersion(), "1.2.3.4");
    EXPECT_EQ(info.GetDescription(), "Тестовый источник");
    EXPECT_EQ(info.GetCopyright(), "© Тестовая лаборатория");
    EXPECT_EQ(info.GetProductName(), "Тестовый комплект");
    EXPECT_EQ(info.GetProductVersion(), "7.1");
    // A second OpenInfo reads the Sink library's block in place of the Source's.
    ASSERT_TRUE(info.OpenInfo(PluginPath("Sink").c_str()));  // replaces the block
    EXPECT_EQ(info.GetVersion(), "2.0");
    EXPECT_EQ(info.GetCopyright(), "");  // stores no product texts
    EXPECT_EQ(info.GetProductName(), "");
    // Close empties the block, so every text reads empty afterwards.
    info.Close();
    EXPECT_EQ(info.GetDescription(), "");
    EXPECT_FALSE(info.OpenInfo(PluginPath("Pass").c_str()));  // no version information
    EXPECT_EQ(info.GetVersion(), "");
    // A path that does not exist makes OpenInfo return false.
    EXPECT_FALSE(info.OpenInfo("/no/such/file.so"));
}
