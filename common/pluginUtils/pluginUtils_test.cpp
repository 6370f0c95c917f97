/*
 * Tests the standard-stream providers by temporarily swapping descriptor 0 or 1 for one end of a
 * pipe and using the other end from the test. The tests check that the reader yields what was
 * written into the pipe until it is closed, that the writer's bytes come out of the pipe, and that
 * a failed write names /dev/stdout in its message. Each test restores the real descriptor
 * afterwards, so output from the test framework reaches its usual place.
 */
#include "common/pluginUtils/pluginUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace pluginUtils {
namespace {

// Puts one end of a pipe in place of a standard descriptor for the test's
// lifetime; the other end stays with the test.
class PipedDescriptor {
 public:
  // standard_fd takes the pipe's read end when reading, else its write end.
  PipedDescriptor(int standard_fd, bool reading) : standard_fd_(standard_fd) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // The original descriptor is kept so the destructor can put it back.
    saved_ = ::dup(standard_fd);
    EXPECT_GE(::dup2(reading ? ends[0] : ends[1], standard_fd), 0);
    ::close(reading ? ends[0] : ends[1]);
    other_end_ = reading ? ends[1] : ends[0];
  }
  ~PipedDescriptor() {
    ::dup2(saved_, standard_fd_);
    ::close(saved_);
    if (other_end_ >= 0) ::close(other_end_);
  }
  int OtherEnd() const { return other_end_; }
  // Closing the write end is what lets ReadAll on standard input see the end of the stream instead
  // of blocking.
  void CloseOtherEnd() {
    ::close(other_end_);
    other_end_ = -1;
  }

 private:
  int standard_fd_;
  int saved_ = -1;
  int other_end_ = -1;
};

TEST(StandardIOTest, ReaderReadsStandardInput) {
  PipedDescriptor stdin_pipe(STDIN_FILENO, /*reading=*/true);
  ASSERT_EQ(io::WriteFully(stdin_pipe.OtherEnd(), "GET / HTTP/1.1\r\n\r\n"), 0);
  stdin_pipe.CloseOtherEnd();
  std::string text;
  EXPECT_FALSE(io::ReadAll(*StandardIOReaderImpl{}.GetReader(), text));
  EXPECT_EQ(text, "GET / HTTP/1.1\r\n\r\n");
}

TEST(StandardIOTest, WriterWritesStandardOutput) {
  std::string got;
  {
    PipedDescriptor stdout_pipe(STDOUT_FILENO, /*reading=*/false);
    auto written = StandardIOWriterImpl{}.GetWriter()->Write("HTTP/1.1 200 OK\r\n");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, 17u);
    char buffer[64];
    // One read is enough: the 17 bytes were written before this, and the pipe's buffer holds them.
    const ssize_t n = ::read(stdout_pipe.OtherEnd(), buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    got.assign(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n");
}

TEST(StandardIOTest, WriterNamesStandardOutputInErrors) {
  const int saved = ::dup(STDOUT_FILENO);
  // A descriptor opened read-only makes any write to it fail with EBADF.
  const int read_only = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(::dup2(read_only, STDOUT_FILENO), 0);
  auto written = StandardIOWriterImpl{}.GetWriter()->Write("x");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(read_only);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message(), "write /dev/stdout: Bad file descriptor");
}

}  // namespace
}  // namespace pluginUtils
