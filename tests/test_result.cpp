#include "internal/result/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using pellora::CodeOfErrno;
using pellora::Error;
using pellora::ErrorCode;
using pellora::Status;

TEST(ErrorCodes, OnlyAFullDiskOrQuotaHasACodeAmongSystemErrors) {
  struct Row {
    int err;
    ErrorCode code;
  };
  for (const Row& row : {Row{ENOSPC, ErrorCode::NoSpace}, Row{EDQUOT, ErrorCode::NoSpace},
                         Row{EACCES, ErrorCode::Unspecified}, Row{ENOENT, ErrorCode::Unspecified},
                         Row{EIO, ErrorCode::Unspecified}, Row{0, ErrorCode::Unspecified}}) {
    EXPECT_EQ(CodeOfErrno(row.err), row.code) << row.err;
  }
}

TEST(ErrorCodes, ContextKeepsTheCauseCodeAndTextsStayAsTheyWere) {
  const Error cause("write /x: No space left on device", ErrorCode::NoSpace);
  const Status wrapped = Error::Wrap("outer", Error::Wrap("inner", cause));
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().code(), ErrorCode::NoSpace);
  EXPECT_EQ(wrapped.text(), "outer: inner: write /x: No space left on device");
  // A plain text error decides nothing, and equal words with other codes
  // are other errors.
  EXPECT_EQ(Error("anything").code(), ErrorCode::Unspecified);
  EXPECT_NE(Error(cause.text()), cause);
}

}  // namespace
