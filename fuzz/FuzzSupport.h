#pragma once

// What the fuzz targets share: the input as the tool runner would decode it, and a scratch
// file for the parsers that read files.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Makes the QCoreApplication some Qt classes expect; call from LLVMFuzzerInitialize.
void FuzzInitQt(int *argc, char ***argv);

// The bytes decoded as UTF-8, the way RunTool decodes a tool's output.
QString FuzzText(const uint8_t *data, size_t size);

// A folder of this process's own under $TMPDIR, removed at exit; ends in "/".
QString FuzzScratchDir();

// Writes the bytes to FuzzScratchDir() + name, replacing what was there; the path.
QString FuzzWriteScratch(const QString &name, const uint8_t *data, size_t size);
