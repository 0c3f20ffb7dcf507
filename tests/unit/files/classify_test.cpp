#include <gtest/gtest.h>

#include <cerrno>

#include "files/classify.h"
#include "support/faulty_file_system.h"

namespace vesk {
namespace {

using test::Fault;
using test::faultError;
using test::FsOp;
using test::Lang;

struct Verdict {
  bool sharing;
  bool denied;
  bool crossDevice;
};

TEST(Classifiers, NoErrorIsNothing) {
  EXPECT_FALSE(isSharingViolation(nullptr));
  EXPECT_FALSE(isAccessDenied(nullptr));
  EXPECT_FALSE(isCrossDeviceError(nullptr));
}

TEST(Classifiers, ReadTheWholeMessageAndTheCodeOfItsOwnDomain) {
  const std::string p = "C:\\Games\\VESK\\data\\a.pak";
  struct Case {
    const char* name;
    Error err;
    Verdict want;
  };
  const Case cases[] = {
      {"sharing violation",
       faultError(FsOp::kOpenRead, p, test::winSharingViolation()),
       {true, false, false}},
      {"lock violation",
       faultError(FsOp::kRead, p, test::winLockViolation()),
       {true, false, false}},
      {"access denied",
       faultError(FsOp::kRemove, p, test::winAccessDenied()),
       {false, true, false}},
      {"not same device",
       faultError(FsOp::kRename, p, test::winNotSameDevice(), "D:\\a.pak"),
       {false, false, true}},
      {"posix EACCES",
       faultError(FsOp::kRename, "/a", test::posixFault(EACCES), "/b"),
       {false, true, false}},
      {"posix EXDEV",
       faultError(FsOp::kRename, "/a", test::posixFault(EXDEV), "/b"),
       {false, false, true}},
      {"upper-case text, no code", Error("remove X: ACCESS IS DENIED."), {false, true, false}},
      {"text wrapped in context",
       Error::wrap("install", Error("open x: Permission denied")),
       {false, true, false}},
      // The path is part of the text searched, so a phrase in it decides.
      {"phrase in the path",
       faultError(FsOp::kOpenRead, "C:\\access is denied\\a.pak", test::winFileNotFound()),
       {false, true, false}},
      {"cross-device phrase in the path",
       faultError(FsOp::kRemove, "/tmp/cross-device link/x", test::posixFault(ENOENT)),
       {false, false, true}},
      // Other languages: the code carries the meaning.
      {"chinese sharing, code 32",
       faultError(FsOp::kOpenRead, p, test::winSharingViolation(Lang::kChinese)),
       {true, false, false}},
      {"chinese lock, code 33",
       faultError(FsOp::kRead, p, test::winLockViolation(Lang::kChinese)),
       {true, false, false}},
      {"chinese denied, code 5",
       faultError(FsOp::kRemove, p, test::winAccessDenied(Lang::kChinese)),
       {false, true, false}},
      {"chinese not same device, code 17",
       faultError(FsOp::kRename, p, test::winNotSameDevice(Lang::kChinese), "D:\\a.pak"),
       {false, false, true}},
      {"chinese sharing wrapped in context",
       Error::wrap("install",
                   faultError(FsOp::kOpenRead, p, test::winSharingViolation(Lang::kChinese))),
       {true, false, false}},
      {"chinese text without a code",
       Error("open " + p + ": 另一个程序正在使用此文件，进程无法访问。"),
       {false, false, false}},
      // A number means something only in its own domain: POSIX 5 is EIO, Windows 13 and 18
      // are not EACCES and EXDEV.
      {"posix code 5", faultError(FsOp::kRead, "/a", test::posixFault(EIO)), {false, false, false}},
      {"windows code 13",
       faultError(FsOp::kRead, p, Fault{"The data is invalid.", OsDomain::kWindows, 13}),
       {false, false, false}},
      {"windows code 18",
       faultError(FsOp::kRead, p, Fault{"There are no more files.", OsDomain::kWindows, 18}),
       {false, false, false}},
      {"file not found",
       faultError(FsOp::kOpenRead, p, test::winFileNotFound()),
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.err.message());
    EXPECT_EQ(isSharingViolation(c.err), c.want.sharing);
    EXPECT_EQ(isAccessDenied(c.err), c.want.denied);
    EXPECT_EQ(isCrossDeviceError(c.err), c.want.crossDevice);
  }
}

}  // namespace
}  // namespace vesk
