// Packs a folder tree or a single file into a zip archive of stored
// (uncompressed) entries, over minizip.
#pragma once

#include <string>

namespace zip
{

// Packs source (a folder or a regular file) into a new archive at output,
// replacing any file there. With strip true the entry names of a folder source
// leave out the folder's own name. 0 on success, -1 on failure; a partly
// written archive is left at output.
int zip_compress(std::string source, std::string output, bool strip);

// The same, written through the open descriptor from its current offset on;
// the descriptor stays open. On failure errno holds the cause of a failed
// write, when one failed.
int zip_compress(std::string source, int output, bool strip);

} // namespace zip
