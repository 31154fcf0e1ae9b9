// Tests of the file streams and path services on a scratch directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "file/file.h"
#include "vek-core/vek-core.h"

namespace {

namespace fs = std::filesystem;

// Copies each char into one char16_t unit, so the result matches UTF-16 only when the text is
// 7-bit; the scratch paths built from it are therefore expected to be ASCII.
std::u16string wide(const std::string& narrow) {
  return std::u16string(narrow.begin(), narrow.end());
}

// Reads up to the first zero unit and keeps only the low byte of each unit, which is enough to
// compare the ASCII paths the library returns with std::string values.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// Binary mode and rdbuf copy the bytes unchanged, so the expected strings below can match the file
// exactly, with no newline translation.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own scratch directory, named by process id and test name so that parallel or
// repeated runs never share files, plus a fresh FileStruct created in SetUp.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    Debug_Start(nullptr, kDebugStdout);
    root_ = fs::path(testing::TempDir()) /
            ("file-test-" + std::to_string(getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that had the same process id and test name, so every
    // test starts from an empty directory.
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_EQ(File_Create(&file_), 1);
  }
  void TearDown() override {
    // File_Delete takes the address and sets the pointer to null, as CreateAndDelete checks; the
    // guard skips it when File_Create failed in SetUp.
    if (file_ != nullptr) File_Delete(&file_);
    // Some tests strip the owner's rights from subdirectories; adding owner rights back on the
    // root lets remove_all descend again instead of failing part way.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  std::u16string path(const std::string& relative) const {
    return wide((root_ / relative).string());
  }

  fs::path root_;
  FileStruct* file_ = nullptr;
};

TEST_F(FileTest, CreateAndDelete) {
  // The tag marks a real FileStruct; NullArguments shows that a block without it is rejected.
  EXPECT_EQ(file_->tag, kFileTag);
  EXPECT_EQ(File_IsOpen(file_), 0);
  FileStruct* other = nullptr;
  ASSERT_EQ(File_Create(&other), 1);
  ASSERT_EQ(File_Open(other, path("x").c_str(), kFileOpenWriteNew), 1);
  // Deleting a file that is still open succeeds, and the caller's pointer is set to null.
  EXPECT_EQ(File_Delete(&other), 1);  // closes the open file too
  EXPECT_EQ(other, nullptr);
}

TEST_F(FileTest, MissingFileStaysClosed) {
  EXPECT_EQ(File_Open(file_, path("missing.html").c_str(), kFileOpenReadBinary), 0);
  EXPECT_EQ(File_IsOpen(file_), 0);
  EXPECT_EQ(file_->path[0], 0);
  // The count is preset to a nonzero value so the test can see that a failed read resets it to 0
  // and a failed write sets it to -1.
  int count = 5;
  char buffer[4];
  EXPECT_EQ(File_Read(file_, buffer, 4, &count), 0);  // a closed file is not standard input
  EXPECT_EQ(count, 0);
  EXPECT_EQ(File_Write(file_, "ab", 2, &count), 0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(File_Seek(file_, 0, 0), 0);
}

TEST_F(FileTest, WriteReadAndSeek) {
  ASSERT_EQ(File_Open(file_, path("data.bin").c_str(), kFileOpenWriteNew), 1);
  // After a successful open, path holds the full name that was given.
  EXPECT_EQ(narrow(file_->path), (root_ / "data.bin").string());
  std::string hundred(100, 'x');
  int count = 0;
  ASSERT_EQ(File_Write(file_, hundred.data(), 100, &count), 1);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(File_Close(file_), 1);
  EXPECT_EQ(file_->path[0], 0);

  ASSERT_EQ(File_Open(file_, path("data.bin").c_str(), kFileOpenReadBinary), 1);
  // Origins 0, 1 and 2 act as start, current and end; a read at the end succeeds with 0 bytes, and
  // 10 bytes back from the end of the 100-byte file leaves exactly 10 to read.
  EXPECT_EQ(File_Seek(file_, 0, 2), 1);
  char buffer[200];
  EXPECT_EQ(File_Read(file_, buffer, 200, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(File_Seek(file_, -10, 1), 1);
  EXPECT_EQ(File_Read(file_, buffer, 200, &count), 1);
  EXPECT_EQ(count, 10);
  // A negative absolute position fails, and so does an origin outside 0 to 2.
  EXPECT_EQ(File_Seek(file_, -1, 0), 0);
  EXPECT_EQ(File_Seek(file_, 0, 3), 0);
  EXPECT_EQ(File_Write(file_, "a", 1, &count), 0);  // opened for reading only
  EXPECT_EQ(count, -1);
}

TEST_F(FileTest, TruncateAndResumeFlags) {
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file is closed before File_Open sees it.
  std::ofstream(root_ / "keep.bin") << "old content";
  int count = 0;
  // Resume keeps the 11 existing bytes, so after seeking to the end the 4 written bytes follow
  // them.
  ASSERT_EQ(File_Open(file_, path("keep.bin").c_str(), kFileOpenWriteResume), 1);
  ASSERT_EQ(File_Seek(file_, 0, 2), 1);
  ASSERT_EQ(File_Write(file_, "+new", 4, &count), 1);
  File_Close(file_);
  EXPECT_EQ(contents(root_ / "keep.bin"), "old content+new");

  // WriteNew truncates, so the 5 new bytes replace all 15 old ones.
  ASSERT_EQ(File_Open(file_, path("keep.bin").c_str(), kFileOpenWriteNew), 1);
  ASSERT_EQ(File_Write(file_, "fresh", 5, &count), 1);
  File_Close(file_);
  EXPECT_EQ(contents(root_ / "keep.bin"), "fresh");
}

TEST_F(FileTest, AppendAndReadWriteFlags) {
  std::ofstream(root_ / "log.txt") << "ab";
  int count = 0;
  ASSERT_EQ(File_Open(file_, path("log.txt").c_str(), kFileReadWrite | kFileAppend), 1);
  ASSERT_EQ(File_Seek(file_, 0, 0), 1);
  // With the append flag each write lands at the end, even after seeking back to position 0.
  ASSERT_EQ(File_Write(file_, "cd", 2, &count), 1);  // append: the end, whatever the position
  File_Close(file_);
  EXPECT_EQ(contents(root_ / "log.txt"), "abcd");
  // Without create, a missing file cannot be opened for writing.
  EXPECT_EQ(File_Open(file_, path("absent.txt").c_str(), kFileWrite), 0);
  EXPECT_FALSE(fs::exists(root_ / "absent.txt"));
}

TEST_F(FileTest, PermissionsOfCreatedFiles) {
  // The mask is fixed at 022 so the modes of created files are predictable: kFileReadable gives
  // read-only for everyone, and the default gives owner read-write and read for the rest.
  const mode_t old = umask(022);
  ASSERT_EQ(File_Open(file_, path("ro").c_str(), kFileWrite | kFileCreate | kFileReadable), 1);
  File_Close(file_);
  ASSERT_EQ(File_Open(file_, path("rw").c_str(), kFileOpenWriteNew), 1);
  File_Close(file_);
  // Restored right after both files are made, so the process mask is back before any check runs.
  umask(old);
  EXPECT_EQ(fs::status(root_ / "ro").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(fs::status(root_ / "rw").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(FileTest, WritingCreatesTheDirectoryChain) {
  // Opening for writing creates every missing parent directory first.
  ASSERT_EQ(File_Open(file_, path("a/b/c/out.bin").c_str(), kFileOpenWriteNew), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  // Reading never creates directories.
  File_Close(file_);
  // Opening for reading fails on a missing chain and creates nothing, so no directory d appears.
  EXPECT_EQ(File_Open(file_, path("d/e/in.bin").c_str(), kFileOpenReadBinary), 0);
  EXPECT_FALSE(fs::exists(root_ / "d"));
}

TEST_F(FileTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is saved here and set back
  // afterwards for the tests that follow.
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  ASSERT_EQ(File_Open(file_, u"sub/rel.txt", kFileOpenWriteNew), 1);
  EXPECT_EQ(narrow(file_->path), root_.string() + "/sub/rel.txt");
  char16_t out[kFilePathSize];
  EXPECT_EQ(File_ResolvePath(u"x.html", out, kFilePathSize), 1);
  EXPECT_EQ(narrow(out), root_.string() + "/x.html");
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(root_ / "sub/rel.txt"));

  EXPECT_EQ(File_ResolvePath(u"/abs/p.html", out, kFilePathSize), 1);
  EXPECT_EQ(narrow(out), "/abs/p.html");
  // A buffer of 5 units holds "/abs" and its terminator; the path is cut to fit and the call still
  // reports success.
  EXPECT_EQ(File_ResolvePath(u"/abs/p.html", out, 5), 1);
  EXPECT_EQ(narrow(out), "/abs");
  // Too long to follow the directory: the directory alone stays.
  EXPECT_EQ(File_ResolvePath(std::u16string(kFilePathSize, u'n').c_str(), out, kFilePathSize), 1);
  EXPECT_EQ(narrow(out), saved.string() + "/");
}

TEST_F(FileTest, DirectoryPart) {
  struct Case {
    const char16_t* path;
    int result;
    const char* part;
  };
  // The directory part runs up to and including the last '/'. A name without '/' gives an empty
  // result, and so does a backslash path, because backslash is not a separator here.
  const Case cases[] = {
      {u"/a/b/c.html", 1, "/a/b/"},
      {u"/a/b/", 1, "/a/b/"},
      {u"name.html", 1, ""},
      {u"/x", 1, "/"},
      {u"", 1, ""},
      {u"C:\\dir\\f", 1, ""},
  };
  for (const Case& c : cases) {
    // Prefilled with other text so each case proves the call always writes a terminated result,
    // even when that result is empty.
    char16_t out[kFilePathSize] = u"junk";
    EXPECT_EQ(File_GetDirectoryPart(c.path, out, kFilePathSize), c.result) << narrow(c.path);
    EXPECT_EQ(narrow(out), c.part) << narrow(c.path);
  }
  char16_t small[4] = u"zzz";
  // "/abc/" plus its terminator needs 6 units; with only 4 the call fails and leaves an empty
  // string.
  EXPECT_EQ(File_GetDirectoryPart(u"/abc/d", small, 4), 0);
  EXPECT_EQ(small[0], 0);
}

TEST_F(FileTest, ExistsIsDirectoryAndSize) {
  std::ofstream(root_ / "five") << "12345";
  std::int64_t size = -1;
  EXPECT_EQ(File_GetSizeByPath(path("five").c_str(), &size), 1);
  EXPECT_EQ(size, 5);
  // A missing file returns 0 and also resets the size to 0; a directory succeeds with size 0.
  EXPECT_EQ(File_GetSizeByPath(path("none").c_str(), &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(File_GetSizeByPath(wide(root_.string()).c_str(), &size), 1);
  EXPECT_EQ(size, 0);

  // A sparse file: the size passes 32 bits without using the disk.
  { std::ofstream(root_ / "big"); }
  // 5 GiB is 5368709120 bytes, above 2^32 = 4294967296, so a size held in 32 bits would wrap;
  // resize_file extends the file sparsely.
  fs::resize_file(root_ / "big", 5LL * 1024 * 1024 * 1024);
  EXPECT_EQ(File_GetSizeByPath(path("big").c_str(), &size), 1);
  EXPECT_EQ(size, 5LL * 1024 * 1024 * 1024);

  EXPECT_EQ(File_Exists(path("five").c_str()), 1);
  EXPECT_EQ(File_Exists(path("none").c_str()), 0);
  EXPECT_EQ(File_IsDirectory(path("five").c_str()), 0);
  EXPECT_EQ(File_IsDirectory(wide(root_.string()).c_str()), 1);
  EXPECT_EQ(File_IsDirectory(u""), 0);
  EXPECT_EQ(File_IsDirectory(u"C:"), 0);  // no drives here
  EXPECT_EQ(File_IsDirectory(path("none").c_str()), 0);
}

// Runs `check` without privileges: in a child that becomes "nobody" when the test runs as
// root, who is never denied access. A failed check shows as a non-zero exit status.
template <class Check>
void expectUnprivileged(Check check) {
  // Without root the check can run in this process, because access rules already apply.
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // Take the debug lock once first, so the child inherits it instead of opening root's.
  Debug_SetLocation("file-test", __LINE__);
  Debug_Unlock();
  // The group is dropped before the user, because once the user id is no longer root the group can
  // no longer be changed. Exit code 3 means the drop failed, and 2 means the check failed.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(check() ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(FileTest, ExistsWhenAccessIsDenied) {
  fs::create_directories(root_ / "locked");
  std::ofstream(root_ / "locked/inner") << "x";
  // Only owner write remains, with no read or search, so an unprivileged user cannot look inside;
  // the check expects the entry to be reported as existing anyway, but not as a directory.
  fs::permissions(root_ / "locked", fs::perms::owner_write, fs::perm_options::replace);
  const std::u16string inner = path("locked/inner");
  expectUnprivileged(
      [&] { return File_Exists(inner.c_str()) == 1 && File_IsDirectory(inner.c_str()) == 0; });
}

TEST_F(FileTest, CreateDirectory) {
  // An existing directory counts as success.
  EXPECT_EQ(File_CreateDirectory(wide(root_.string()).c_str()), 1);
  EXPECT_EQ(File_CreateDirectory(path("p/q/r").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "p/q/r"));
  EXPECT_EQ(File_CreateDirectory(path("s/t/").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "s/t"));
  // A relative path is refused with 0, and nothing is created in the current directory.
  EXPECT_EQ(File_CreateDirectory(u"newdir"), 0);
  EXPECT_FALSE(fs::exists("newdir"));
  EXPECT_EQ(File_CreateDirectory(u""), 0);
  // The root always exists, so creating it succeeds.
  EXPECT_EQ(File_CreateDirectory(u"/"), 1);
}

TEST_F(FileTest, CreateDirectoryReportsRefusal) {
  fs::create_directories(root_ / "ro");
  // Read and search only, with no write, so an unprivileged user is refused when creating sub.
  fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  const std::u16string target = path("ro/sub");
  // The printed path ends in '/', because the call reports the directory form of the target.
  const std::string expected =
      "Error: Cannot create directory (13) [" + (root_ / "ro/sub/").string() + "]\n";
  // The error line goes to standard error; a pipe stands in for it (the death test owns the
  // capture of standard error).
  expectUnprivileged([&] {
    int lines[2];
    if (pipe(lines) != 0) return false;
    // Standard error is saved with dup and replaced with the pipe's write end, then restored
    // before the read loop.
    const int saved = dup(2);
    dup2(lines[1], 2);
    const int result = File_CreateDirectory(target.c_str());
    dup2(saved, 2);
    close(saved);
    // Once fd 2 is restored and this last write end is closed, no writer is left, so the read loop
    // ends at end of file instead of blocking. The short message fits in the pipe buffer, so the
    // write during the call does not block.
    close(lines[1]);
    std::string printed;
    char chunk[512];
    for (ssize_t got; (got = read(lines[0], chunk, sizeof chunk)) > 0;) printed.append(chunk, got);
    close(lines[0]);
    return result == 0 && printed == expected;
  });
}

TEST_F(FileTest, NamesOutsideTheBasicPlane) {
  // U+1F600 as a surrogate pair must reach the system as one four-byte character.
  const std::u16string name = path("") + u"smile-\xD83D\xDE00.txt";
  ASSERT_EQ(File_Open(file_, name.c_str(), kFileOpenWriteNew), 1);
  File_Close(file_);
  EXPECT_TRUE(fs::exists(root_ / "smile-\xF0\x9F\x98\x80.txt"));
}

TEST(FileDeathTest, NullArguments) {
  // A null pointer argument ends the process with status 1 and an "Invalid pointer" message.
  EXPECT_EXIT(File_Create(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  FileStruct* file = nullptr;
  ASSERT_EQ(File_Create(&file), 1);
  EXPECT_EXIT(File_Open(file, nullptr, kFileRead), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(File_Read(file, nullptr, 0, nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  // A zeroed block has no valid tag, so File_Close rejects it as the wrong type.
  int wrongType[8] = {};
  EXPECT_EXIT(File_Close(reinterpret_cast<FileStruct*>(wrongType)), testing::ExitedWithCode(1),
              "Unexpected type pointer");
  File_Delete(&file);
}

}  // namespace
