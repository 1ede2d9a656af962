// A run of sectors saved to a file, read with the probe's sector range from one ID on: what
// the fuzzer and the reader's tests drive the reader's run reads with. No product code uses it.
#pragma once

#include <cerrno>
#include <cstring>

#include "archive/archive_image.h"
#include "fuzz/sector_probe.h"
#include "tool/runs/member_files.h"

// Reads offset + length bytes of sectors into archive.bytes from sector (c, h, r, n) of a
// track on, following the probe's sector range, and saves bytes offset to offset + length - 1
// to path; what the read did not reach is saved as zero bytes, what it delivered of a short
// sector as it is. Fails with EINVAL where offset and length do not lie within the archive's
// bytes, ENOENT where no sector was read, and with the read's or the file's own error.
inline SaveResult exportSectorRun(SectorProbe& probe, ArchiveImage& archive, const char* path,
                                  int32_t track, int32_t c, int32_t h, int32_t r, int32_t n,
                                  int32_t offset, int32_t length) {
  if (offset < 0 || length < 0 || offset > kArchive.bufferBytes() - length) {
    return {SaveOutcome::kFailed, EINVAL, 0};
  }
  const int32_t total = offset + length;
  std::memset(archive.bytes, 0, static_cast<size_t>(total));
  const ReadResult read = probe.fetchSectors(track, c, h, r, n, archive.bytes, total);
  if (read.error != 0) {
    return {SaveOutcome::kFailed, read.error, 0};
  }
  if (read.delivered == 0) {
    return {SaveOutcome::kFailed, ENOENT, 0};
  }
  InputFileName input;
  input.identity = probe.reader().inputIdentity();
  return saveMember(path, archive.bytes + offset, length, &input, 1, nullptr);
}
