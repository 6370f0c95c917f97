#include "src/handler/input_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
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

}  // namespace
}  // namespace handler
