#include "safety/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "store/data_root.h"
#include "support/temp_dir.h"
#include "support/private_data_root.h"

namespace brisken {
namespace {

namespace fsys = std::filesystem;

TEST(SecretNames, SecretFileNames) {
    const struct {
        std::string_view path;
        bool secret;
    } cases[] = {
        {".env", true},
        {"config/.env.production", true},
        {".ENV", true},
        {"CONFIG/.ENV.PRODUCTION", true},
        {"keys/server.pem", true},
        {"@secrets.json", true},
        {"file=@.env", true},
        {"deploy@host:app/.env", true},
        {".env.local", true},
        {".npmrc", true},
        {".netrc", true},
        {".htpasswd", true},
        {"secrets.yaml", true},
        {"api_token.txt", true},
        {"x.key", true},
        {"id.p12", true},
        {"cert.pfx", true},
        {"app.keystore", true},
        {"store.jks", true},
        {".pem", true},
        {".env.example", false},
        {".env.template", false},
        {".ENV.DEFAULTS", false},
        {".env.dist", false},
        {".env.sample", false},
        {".env.schema", false},
        {"env", false},
        {"notes.txt", false},
        {"secrets/", false},
        {"config/.env/", false},
        {".envrc", false},
        {"key.pub", false},
        {".pe", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_file_name(c.path), c.secret) << c.path;
}

TEST(SecretNames, SecretEnvironmentVariableNames) {
    const struct {
        std::string_view name;
        bool secret;
    } cases[] = {
        {"", false},
        {"key", true},
        {"GITHUB_TOKEN", true},
        {"OPENROUTER_API_KEY", true},
        {"db_password", true},
        {"MYPASSWD", true},
        {"AWS_SECRET_ACCESS_KEY", true},
        {"STRIPE_APIKEY", true},
        {"SSH_PRIVATE_KEY", true},
        {"GOOGLE_CREDENTIALS", true},
        {"KEY_ID", true},
        {"MY_KEY_FILE", true},
        {"HOME", false},
        {"PATH", false},
        {"MONKEY", false},
        {"KEYBOARD", false},
        {"TURKEY_X", false},
        {"PRIVATE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_env_name(c.name), c.secret) << c.name;
}

TEST(SecretNames, SensitiveToolPaths) {
    const struct {
        std::string_view path;
        bool sensitive;
    } cases[] = {
        {"/Users/ana/.ssh/id_ed25519", true},
        {"repo/.git/config", true},
        {"server.key", true},
        {".env", true},
        {".ENV", true},
        {"/work/.env", true},
        {"x/.git", true},
        {"~/.aws/credentials", true},
        {"/home/u/.kube/config", true},
        {"/home/u/.gnupg/x", true},
        {"/srv/data/relay/x", true},
        {"backup/VAULT.JSON", true},
        {"a.PEM", true},
        {"cert.p12", true},
        {"cert.pfx", true},
        {"report.docx", false},
        {"/work/.env.local", false},  // only ".env" itself here; the shell rules use is_secret_file_name
        {"notes/.gitignore", false},
        {"abc", false},
        {".pe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sensitive_tool_path(c.path), c.sensitive) << c.path;
}

TEST(PathText, ResolveDotSegments) {
    const struct {
        std::string_view path, resolved;
    } cases[] = {
        {"a/./b/../c", "a/c"},
        {"/a/../../b", "/b"},
        {"../a", "../a"},
        {"a/../..", ".."},
        {"../..", "../.."},
        {"../../a/..", "../.."},
        {"", ""},
        {".", ""},
        {"./", ""},
        {"/", "/"},
        {"/p//x/", "/p/x"},
        {"/..", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_dot_segments(c.path), c.resolved) << c.path;
}

struct ClassCase {
    std::string text;
    PathClass expected;
};

void expect_classes(const fsys::path& project, const std::vector<ClassCase>& cases) {
    for (const ClassCase& c : cases)
        EXPECT_EQ(classify_command_path(c.text, project), c.expected) << "\"" << c.text << "\" in " << project;
}

TEST(ClassifyCommandPath, ByTextAgainstTheProjectFolder) {
    test::ScopedEnv home("HOME", "/home/ana");
    test::ScopedEnv tmpdir("TMPDIR", "/var/tmp/ana");
    const std::string p = "/home/ana/projet";
    expect_classes(p, {
                          {p, PathClass::ProjectRoot},
                          {p + "/", PathClass::ProjectRoot},
                          {p + "/src/..", PathClass::ProjectRoot},
                          {p + "/src/a.c", PathClass::Inside},
                          {"a.c", PathClass::Inside},
                          {"src/../a.c", PathClass::Inside},
                          {"*.txt", PathClass::Inside},
                          {"src/*", PathClass::Inside},
                          {p + "/../autre", PathClass::Outside},
                          {"/home/ana/projet2", PathClass::Outside},
                          {"../x", PathClass::Outside},
                          {"sub/../..", PathClass::Outside},
                          {"*", PathClass::ProjectRoot},
                          {".*", PathClass::ProjectRoot},
                          {"./*", PathClass::ProjectRoot},
                          {".", PathClass::ProjectRoot},
                          {"./", PathClass::ProjectRoot},
                          {"", PathClass::ProjectRoot},
                          {"/tmp", PathClass::Outside},
                          {"/tmp/x", PathClass::Temporary},
                          {"/tmp/../etc", PathClass::Outside},
                          {"/private/tmp/x", PathClass::Temporary},
                          {"/var/folders/ab/T/x", PathClass::Temporary},
                          {"/private/var/folders/ab/x", PathClass::Temporary},
                          {"/var/folders", PathClass::Outside},
                          {"/var/tmp/ana/x", PathClass::Temporary},
                          {"/var/tmp/ana", PathClass::Outside},
                          {"$TMPDIR/x", PathClass::Temporary},
                          {"${TMPDIR}/x", PathClass::Temporary},
                          {"$TMPDIR//x", PathClass::Temporary},
                          {"$TMPDIR", PathClass::Outside},
                          {"$TMPDIR/", PathClass::Outside},
                          {"$TMPDIR/../x", PathClass::Outside},
                          {"$TMPDIR/$X", PathClass::Outside},
                          {"$TMPDIRX/home", PathClass::Outside},  // another variable
                          {"$HOME/x", PathClass::Outside},
                          {"a$HOME", PathClass::Outside},
                          {"`pwd`/x", PathClass::Outside},
                          {"$PWD/src", PathClass::Inside},
                          {"${PWD}/src", PathClass::Inside},
                          {"$PWD/..", PathClass::Outside},
                          {"$PWD", PathClass::Outside},
                          {"~", PathClass::Outside},
                          {"~/x", PathClass::Outside},
                          {"~bob/x", PathClass::Outside},
                          {"/", PathClass::Outside},
                          {"/etc/passwd", PathClass::Outside},
                      });
}

TEST(ClassifyCommandPath, HomeAndTemporaryFolderVariables) {
    const std::string p = "/home/ana/projet";
    {
        test::ScopedEnv home("HOME", "/home/ana/projet/home");
        expect_classes(p, {{"~", PathClass::Inside}, {"~/x", PathClass::Inside}, {"~bob", PathClass::Outside}});
    }
    {
        test::ScopedEnv home("HOME", p.c_str());
        expect_classes(p, {{"~", PathClass::ProjectRoot}, {"~/", PathClass::ProjectRoot}});
    }
    {
        test::ScopedEnv home("HOME", nullptr);
        expect_classes(p, {{"~", PathClass::Outside}, {"~/x", PathClass::Outside}, {"x", PathClass::Inside}});
    }
    {
        // The child inherits our environment: with no TMPDIR, "$TMPDIR/x" is "/x".
        test::ScopedEnv tmpdir("TMPDIR", nullptr);
        expect_classes(p, {{"$TMPDIR/x", PathClass::Outside}, {"/tmp/x", PathClass::Temporary}});
    }
    // The project folder is taken as written, never resolved on disk.
    expect_classes("/home/ana/./projet/", {{"/home/ana/projet/x", PathClass::Inside}});
}

// A real folder tree: the scratch folder's real path (it may itself sit
// behind a link), a project and a folder beside it.
class RealPaths : public ::testing::Test {
protected:
    void SetUp() override {
        auto real = real_path(scratch.path());
        ASSERT_TRUE(real) << real.error();
        root = *real;
        project = root / "projet";
        outside = root / "dehors";
        ASSERT_TRUE(fs::create_dirs(project / "sub"));
        ASSERT_TRUE(fs::create_dirs(outside));
        scratch.write("projet/sub/a.txt", "a");
    }
    void link(const fsys::path& target, const fsys::path& at) { fsys::create_symlink(target, at); }

    test::ScratchDir scratch;
    fsys::path root, project, outside;
};

TEST_F(RealPaths, CanonicalizeLenientFollowsEveryLinkOnTheWay) {
    link(project, root / "lien");
    link(root / "nulle-part" / "dossier", project / "pendant");  // dangling, into a missing folder
    link(outside / "cle.txt", project / "sortie.docx");          // dangling file link
    link("../dehors", project / "relatif");
    link(project / "boucle", project / "boucle");
    link("sub/a.txt", project / "vers-a");

    const struct {
        std::string_view name;
        fsys::path input, expected;
    } cases[] = {
        {"existing file through a link", root / "lien/sub/a.txt", project / "sub/a.txt"},
        {"three missing components", root / "lien/x/y/z.docx", project / "x/y/z.docx"},
        {"dangling link to a file", project / "sortie.docx", outside / "cle.txt"},
        {"dangling link into a missing folder", project / "pendant/f.txt", root / "nulle-part/dossier/f.txt"},
        {"relative link", project / "relatif/x", outside / "x"},
        {"missing part then parent steps", project / "neuf/../../dehors/x", outside / "x"},
        {"parent step after a file", project / "vers-a/../b", project / "sub/b"},
        {"link loop left as written", project / "boucle/x", project / "boucle/x"},
        {"root", "/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalize_lenient(c.input), c.expected) << c.name;
}

TEST_F(RealPaths, CanonicalizeLenientHandlesPathsLongerThanTheSystemLimit) {
    // Built one level at a time: no call may name the whole path.
    const std::string name(200, 'd');
    int folder = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fsys::path deep = project;
    for (int level = 0; level < 30; ++level) {
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
        int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(child, 0);
        folder = child;
        deep /= name;
    }
    ASSERT_EQ(::symlinkat(outside.c_str(), folder, "lien"), 0);
    ::close(folder);
    ASSERT_GT(deep.native().size(), 4096u);

    EXPECT_EQ(canonicalize_lenient(deep / "lien" / "nouveau.txt"), outside / "nouveau.txt");
    EXPECT_EQ(real_path(deep / "lien"), outside);
    EXPECT_EQ(canonicalize_lenient(deep / "x"), deep / "x");
}

TEST_F(RealPaths, RealPathNeedsEveryComponent) {
    link(project, root / "lien");
    EXPECT_EQ(real_path(root / "lien/sub/a.txt"), project / "sub/a.txt");
    EXPECT_EQ(real_path(root / "lien/./sub/../sub"), project / "sub");
    EXPECT_EQ(real_path(project / "absent"), std::unexpected(fs::error_text(ENOENT)));
    EXPECT_EQ(real_path(project / "sub/a.txt/x"), std::unexpected(fs::error_text(ENOTDIR)));
}

TEST_F(RealPaths, RelativePathsCountFromTheCurrentFolder) {
    const fsys::path before = fsys::current_path();
    fsys::current_path(project);
    const fsys::path resolved = canonicalize_lenient("sub/../nouveau/x.txt");
    fsys::current_path(before);
    EXPECT_EQ(resolved, project / "nouveau/x.txt");
}

TEST_F(RealPaths, InternalDataPathsAreTheRootAndItsDataFolder) {
    ASSERT_TRUE(fs::create_dirs(data_dir() / "relay"));
    ASSERT_TRUE(fs::create_dirs(data_root() / "espace"));
    auto data_root_real = real_path(data_root());
    ASSERT_TRUE(data_root_real);
    link(data_dir(), project / "vers-donnees");
    link(data_root(), root / "vers-racine");

    const struct {
        std::string_view name;
        fsys::path path;
        bool internal;
    } cases[] = {
        {"the root", data_root(), true},
        {"the data folder", data_dir(), true},
        {"a missing file in the data folder", data_dir() / "relay/vault.json", true},
        {"through a link to the data folder", project / "vers-donnees/x.json", true},
        {"through a link to the root", root / "vers-racine", true},
        {"the default project folder", data_root() / "espace/rapport.docx", false},
        {"leaving the data folder", data_dir() / "../espace", false},
        {"another folder of the root", *data_root_real / "autre", false},
        {"the project", project / "sub/a.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_internal_data_path(c.path), c.internal) << c.name;
}

}  // namespace
}  // namespace brisken
