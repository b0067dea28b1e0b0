#pragma once

// Message-box flags and button identifiers keep their Windows values: the windows pass them
// and compare the answers with them.
namespace Mb {
inline constexpr unsigned short Ok = 0x0;
inline constexpr unsigned short OkCancel = 0x1;
inline constexpr unsigned short YesNo = 0x4;
inline constexpr unsigned short IconError = 0x10;
inline constexpr unsigned short IconQuestion = 0x20;
inline constexpr unsigned short IconWarning = 0x30;
inline constexpr unsigned short IconInformation = 0x40;
// What the windows pass for a notice and for a Yes/No question.
inline constexpr unsigned short Notice = Ok;
inline constexpr unsigned short Question = YesNo | IconQuestion; // 36
} // namespace Mb

namespace Id {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace Id

// File kinds of GetFileKind: the index of a file's picture.
enum TFileKind : int {
    FileKindVideo = 0,
    FileKindAudio = 1,
    FileKindPicture = 2,
    FileKindDocument = 3,
    FileKindSpreadsheet = 4,
    FileKindPresentation = 5,
    FileKindArchive = 6,
    FileKindText = 7,
    FileKindOther = 8,
    FileKindNoExtension = 9,
    FileKindPdf = 10,
    FileKindCount = 11
};
