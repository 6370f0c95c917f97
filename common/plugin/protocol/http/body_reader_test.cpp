/*
 * Table-driven tests of the two body readers. expectRows runs each row over nine pairings of
 * buffer size and read size, through a BufferedReader over a fakes::TrickleReader of the row's
 * input. drain reads the body to its end or error, then reads once more to check that the outcome
 * repeats, then empties the source. Each row therefore states the decoded body, the error message
 * and the bytes left after the body. The rest field shows whether a reader stopped at its
 * request's end.
 */
#include "common/plugin/protocol/http/body_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/plugin/protocol/http/testing_readers.h"

namespace http {
namespace {

// The result of one body read; error stays empty when the body ended cleanly.
struct BodyOutcome {
  std::string body;
  std::string error;
  std::string rest;  // what the source still holds after the body
};

// Reads body to its end in reads of read_size bytes, then checks that the end
// (or the error) stays put, then drains the source.
BodyOutcome drain(io::Reader& body, BufferedReader& source, size_t read_size) {
  BodyOutcome out;
  // Every body Read is offered exactly read_size bytes.
  std::string chunk(read_size, '\0');
  for (;;) {
    auto n = body.Read(std::span<char>(chunk.data(), chunk.size()));
    if (!n) {
      out.error = n.error().Message();
      auto again = body.Read(std::span<char>(chunk.data(), chunk.size()));
      // A second read after a failure must fail with the same message.
      EXPECT_EQ(again ? std::string("no error") : again.error().Message(), out.error)
          << "errors must be sticky";
      break;
    }
    if (*n == 0) {
      auto again = body.Read(std::span<char>(chunk.data(), chunk.size()));
      // After the end, a further read must again return 0, not data or an error.
      EXPECT_TRUE(again.has_value() && *again == 0) << "the end must be sticky";
      break;
    }
    // A reader must never report more bytes than the buffer it was given.
    EXPECT_LE(*n, read_size);
    out.body.append(chunk.data(), *n);
  }
  // Whatever the body reader left must be readable without error; it becomes rest.
  EXPECT_FALSE(io::ReadAll(source, out.rest));
  return out;
}

struct Row {
  std::string input;
  BodyOutcome want;
};

template <typename MakeBody>
void expectRows(const std::vector<Row>& rows, MakeBody make_body) {
  for (const Row& row : rows) {
    // Buffers and reads of several sizes, and a source that trickles, so
    // that chunk boundaries fall everywhere relative to buffer boundaries.
    for (const size_t buffer_size : {1, 3, 4096}) {
      // A read size of 1 forces one readBounded call per data byte, while 4096 takes whatever the
      // buffer holds at once.
      for (const size_t read_size : {1, 2, 4096}) {
        SCOPED_TRACE(::testing::Message() << "buffer " << buffer_size << ", reads of " << read_size
                                          << ", input " << ::testing::PrintToString(row.input));
        auto source = std::make_shared<BufferedReader>(
            std::make_shared<fakes::TrickleReader>(row.input), buffer_size);
        auto body = make_body(source);
        const BodyOutcome got = drain(*body, *source, read_size);
        EXPECT_EQ(got.body, row.want.body);
        EXPECT_EQ(got.error, row.want.error);
        EXPECT_EQ(got.rest, row.want.rest);
      }
    }
  }
}

TEST(ContentLengthReaderTest, ReadsExactlyItsLength) {
  expectRows(
      {
          {"abcNEXT", {"abc", "", "NEXT"}},
          {"abc", {"abc", "", ""}},
          {"ab", {"ab", "unexpected EOF", ""}},
          {"", {"", "unexpected EOF", ""}},
      },
      [](std::shared_ptr<BufferedReader> source) {
        // Every row frames a body of length 3. "ab" ends early with "unexpected EOF", and
        // "abcNEXT" leaves "NEXT" in the source.
        return std::make_unique<ContentLengthReader>(source, 3);
      });
}

TEST(ChunkedReaderTest, DecodesChunksAndStopsAfterTheTrailer) {
  // The size line holds 2 + kMaxChunkLineBytes bytes before its CRLF. Its row expects the reader
  // to fail after consuming exactly the first kMaxChunkLineBytes bytes.
  const std::string long_ext = "1;" + std::string(kMaxChunkLineBytes, 'x') + "\r\na\r\n0\r\n\r\n";
  expectRows(
      {
          {"3\r\nabc\r\n0\r\n\r\nNEXT", {"abc", "", "NEXT"}},
          {"0\r\n\r\nNEXT", {"", "", "NEXT"}},
          {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", {"abcde", "", ""}},
          // Hex in either case, leading zeros, extensions (with spaces before
          // them), trailer fields.
          {"0A\r\n0123456789\r\n00b;a=1;b=\"q\"\r\nabcdefghijk\r\n1 ;x\r\n!\r\n"
           "000\r\nExpires: never\r\nX: y\r\n\r\nNEXT",
           {"0123456789abcdefghijk!", "", "NEXT"}},
          // Chunk data may hold CR and LF.
          {"4\r\n\r\n\r\n\r\n0\r\n\r\n", {"\r\n\r\n", "", ""}},
          // The trailer's lines may end in a bare LF like the head's.
          {"1\r\na\r\n0\r\nX: y\n\nNEXT", {"a", "", "NEXT"}},
          // Faults in the size line.
          {"3\nabc\r\n0\r\n\r\n",
           {"", "malformed chunked encoding: chunk size line not ended by CRLF",
            "abc\r\n0\r\n\r\n"}},
          {"0\n\r\n",
           {"", "malformed chunked encoding: chunk size line not ended by CRLF", "\r\n"}},
          {"zz\r\n", {"", "malformed chunked encoding: invalid chunk size line \"zz\"", ""}},
          {"\r\n", {"", "malformed chunked encoding: invalid chunk size line \"\"", ""}},
          {"-1\r\n", {"", "malformed chunked encoding: invalid chunk size line \"-1\"", ""}},
          {"0x3\r\nabc\r\n",
           {"", "malformed chunked encoding: invalid chunk size line \"0x3\"", "abc\r\n"}},
          {"3 abc\r\n", {"", "malformed chunked encoding: invalid chunk size line \"3 abc\"", ""}},
          {"1;a\x01\r\n", {"", "malformed chunked encoding: control byte in chunk extension", ""}},
          {"8000000000000000\r\n", {"", "malformed chunked encoding: chunk size too large", ""}},
          {"fffffffffffffffffff\r\n", {"", "malformed chunked encoding: chunk size too large", ""}},
          {long_ext,
           {"", "malformed chunked encoding: chunk size line too long",
            long_ext.substr(kMaxChunkLineBytes)}},
          // Faults after the data.
          {"3\r\nabcX\r\n0\r\n\r\n",
           {"abc", "malformed chunked encoding: missing CRLF after chunk data", "\n0\r\n\r\n"}},
          {"3\r\nabc\n0\r\n\r\n",
           {"abc", "malformed chunked encoding: missing CRLF after chunk data", "\r\n\r\n"}},
          {"0\r\nbad trailer\r\n\r\n", {"", "malformed MIME header line: \"bad trailer\"", "\r\n"}},
          // Input that ends early, wherever it ends.
          {"", {"", "unexpected EOF", ""}},
          {"3", {"", "unexpected EOF", ""}},
          {"3\r\nab", {"ab", "unexpected EOF", ""}},
          {"3\r\nabc", {"abc", "unexpected EOF", ""}},
          {"3\r\nabc\r", {"abc", "unexpected EOF", ""}},
          {"3\r\nabc\r\n", {"abc", "unexpected EOF", ""}},
          {"3\r\nabc\r\n0\r\n", {"abc", "unexpected EOF", ""}},
          {"3\r\nabc\r\n0\r\nX: y\r\n", {"abc", "unexpected EOF", ""}},
      },
      [](std::shared_ptr<BufferedReader> source) {
        // Every chunked row uses the default kMaxBodyBytes limit, and no input comes near it.
        return std::make_unique<ChunkedReader>(source);
      });
}

TEST(ChunkedReaderTest, CapsTheTrailer) {
  // Each trailer line is 65 bytes ("X: ", 60 bytes, CRLF). Lines are added until the input passes
  // kMaxTrailerBytes, so the trailer cannot fit in its budget.
  std::string input = "0\r\n";
  while (input.size() <= kMaxTrailerBytes) input += "X: " + std::string(60, 'y') + "\r\n";
  input += "\r\n";
  auto source = std::make_shared<BufferedReader>(std::make_shared<io::StringReader>(input), 4096);
  ChunkedReader body(source);
  std::string out;
  // The message comes from TooLarge with the label "chunked trailer" and the limit 65536.
  EXPECT_EQ(io::ReadAll(body, out).Message(), "chunked trailer larger than 65536 bytes");
}

}  // namespace
}  // namespace http
