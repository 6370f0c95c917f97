/*
 * Compresses one file into a gzip file beside it and then deletes the source. CompressFile opens
 * the source, copies its mode and owner onto the new destination, and has copyCompressed stream
 * the data block by block through a deflate stream owned by gzipStream. Feed writes each output
 * chunk to the destination. The source is removed only after the compressed data is finished,
 * synced and closed; any earlier failure, a raised stop flag included, deletes the destination
 * instead.
 */
#include "common/runtime/logfile/compress.h"

#include <fcntl.h>
#include <zlib.h>

#include <array>
#include <cerrno>

namespace logfile {
namespace {

// Both the read block and the deflate output buffer use this size.
constexpr size_t kBlockSize = 64 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // 16 asks zlib for the gzip wrapper
constexpr int kMemLevel = 8;              // zlib's default

// Owns a deflate stream for one file.
class gzipStream {
 public:
  gzipStream() = default;
  gzipStream(const gzipStream&) = delete;
  gzipStream& operator=(const gzipStream&) = delete;
  ~gzipStream() {
    if (ready_) deflateEnd(&z_);
  }

  Error Init(const std::string& path) {
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return exception::Errorf("compress %s: zlib initialisation failed", path);
    }
    ready_ = true;
    return {};
  }

  // Feeds input (flush Z_FINISH for the last block) and writes whatever zlib
  // produces to out.
  Error Feed(std::string_view input, int flush, File& out, const std::string& path) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    std::array<char, kBlockSize> buffer;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z_.avail_out = static_cast<uInt>(buffer.size());
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return exception::Errorf("compress %s: zlib stream error", path);
      const size_t produced = buffer.size() - z_.avail_out;
      FSP_RETURN_IF_ERROR(out.Write(std::string_view(buffer.data(), produced)));
      // With Z_NO_FLUSH, room left in the buffer means zlib has taken all the input and has
      // nothing more to give yet. With Z_FINISH, the loop goes on until zlib reports the end of
      // the stream, so a buffer that comes back full is drained again.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return {};
    }
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

Error copyCompressed(File& in, File& out, const std::string& source, const std::string& destination,
                     const std::atomic<bool>& stop) {
  gzipStream gz;
  FSP_RETURN_IF_ERROR(gz.Init(destination));
  std::array<char, kBlockSize> block;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) {
      return exception::Errorf("compress %s: stopped", source);
    }
    // A read of 0 bytes marks the end of the source.
    FSP_ASSIGN_OR_RETURN(const size_t n, in.Read(block));
    if (n == 0) break;
    FSP_RETURN_IF_ERROR(gz.Feed(std::string_view(block.data(), n), Z_NO_FLUSH, out, destination));
  }
  // Empty input with Z_FINISH flushes what zlib still holds and writes the gzip trailer.
  FSP_RETURN_IF_ERROR(gz.Feed({}, Z_FINISH, out, destination));
  // The sync comes before the close, so the compressed bytes reach the disk before the caller
  // deletes the source.
  FSP_RETURN_IF_ERROR(out.Sync());
  return out.Close();
}

}  // namespace

Error CompressFile(FileSystem& fs, const std::string& source, const std::string& destination,
                   const std::atomic<bool>& stop) {
  FSP_ASSIGN_OR_RETURN(std::unique_ptr<File> in, fs.Open(source, O_RDONLY, 0));
  FSP_ASSIGN_OR_RETURN(const std::optional<FileInfo> info, fs.Stat(source));
  // A stat that finds nothing becomes ENOENT, so the caller gets an error rather than an empty
  // result.
  if (!info) return exception::PosixError("stat", source, ENOENT);

  // O_TRUNC makes a leftover destination start empty. The mode passed here applies only when the
  // file is created and is narrowed by the umask, which is why an explicit chmod follows.
  FSP_ASSIGN_OR_RETURN(std::unique_ptr<File> out,
                       fs.Open(destination, O_WRONLY | O_CREAT | O_TRUNC, info->mode));
  // From here on a failure must not leave a partial compressed file that the
  // next pass would take for a finished one.
  Error err = fs.Chmod(destination, info->mode);
  // Each step runs only while no error has occurred, so the first failure is the one reported.
  if (!err) err = fs.Chown(destination, info->uid, info->gid);
  if (!err) err = copyCompressed(*in, *out, source, destination, stop);
  if (err) {
    // The destination is closed before it is removed. The removal's result is ignored, so the
    // original error is the one returned.
    out.reset();
    (void)fs.Remove(destination);
    return err;
  }
  (void)in->Close();
  // The source's close result is ignored; removing the source is the last step, and its error is
  // the function's result.
  return fs.Remove(source);
}

}  // namespace logfile
