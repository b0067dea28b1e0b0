#pragma once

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
