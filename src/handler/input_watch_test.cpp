#include "src/handler/input_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

namespace handler {
namespace {

// Silent input is not busy; bytes or the end of the stream waiting to be
// read are, and so is input the reader has taken and not finished with.
TEST(InputWatchTest, TellsInputBeingReadFromSilence) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  InputWatch watch(std::make_shared<io::FdReader>(fds[0]), fds[0]);
  EXPECT_FALSE(watch.Busy()) << "nothing has arrived";

  ASSERT_EQ(write(fds[1], "GET", 3), 3);
  EXPECT_TRUE(watch.Busy()) << "bytes wait to be read";
  std::array<char, 8> buffer;
  auto got = watch.Read(buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3u);
  EXPECT_TRUE(watch.Busy()) << "the reader is working on what it read";

  // A reader blocked on silent input is not busy; once the stream ends, a
  // read returns at once, so it is again.
  std::thread reader([&] { EXPECT_EQ(watch.Read(buffer).value_or(99), 0u); });
  while (watch.Busy()) std::this_thread::yield();
  close(fds[1]);
  EXPECT_TRUE(watch.Busy());
  reader.join();
  close(fds[0]);
}

// Everything read ahead comes back from Read first, then the rest of the
// stream; the read-ahead says whether it held the whole input.
TEST(InputWatchTest, ReadAheadTakesWhatHasArrivedWithoutWaiting) {
  struct Row {
    const char* name;
    std::string sent;
    bool closed;  // the writer closed its end before the read-ahead
    size_t limit;
    bool whole;
  } rows[] = {
      {"all of it, then the end", "POST / HTTP/1.1\r\n\r\n", true, 1024, true},
      {"the end alone", "", true, 1024, true},
      {"bytes, the writer still open", "POST /", false, 1024, false},
      {"nothing yet", "", false, 1024, false},
      {"more than the limit", std::string(5000, 'x'), true, 4096, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    InputWatch watch(std::make_shared<io::FdReader>(fds[0]), fds[0]);
    ASSERT_EQ(write(fds[1], row.sent.data(), row.sent.size()),
              static_cast<ssize_t>(row.sent.size()));
    if (row.closed) close(fds[1]);
    EXPECT_EQ(watch.ReadAhead(row.limit), row.whole);
    EXPECT_EQ(watch.Busy(), !row.sent.empty() || row.closed) << "arrived input is being worked on";
    if (!row.closed) {
      ASSERT_EQ(write(fds[1], "!", 1), 1);
      close(fds[1]);
    }
    std::string got;
    std::array<char, 1000> buffer;
    for (;;) {
      auto n = watch.Read(buffer);
      ASSERT_TRUE(n.has_value());
      if (*n == 0) break;
      got.append(buffer.data(), *n);
    }
    EXPECT_EQ(got, row.sent + (row.closed ? "" : "!"));
    close(fds[0]);
  }
}

// A regular file is never read ahead: on a dead mount that read could block
// the thread that must answer by the deadline.
TEST(InputWatchTest, ARegularFileIsNotReadAhead) {
  char path[] = "/tmp/input_watch_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(write(fd, "GET", 3), 3);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  InputWatch watch(std::make_shared<io::FdReader>(fd), fd);
  EXPECT_FALSE(watch.ReadAhead(1024));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "nothing was read";
  std::array<char, 8> buffer;
  EXPECT_EQ(watch.Read(buffer).value_or(0), 3u);
  close(fd);
}

}  // namespace
}  // namespace handler
