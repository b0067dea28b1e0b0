#pragma once

#include <QIcon>
#include <QPixmap>

// The window pictures, painted in code so that they stay sharp at any scale and need no
// image module: the logo, the title-panel icons, the five menu pictures, the task hint
// bubble, the login background, the default app picture and the file-kind pictures.
namespace Artwork {

enum class TTitleIcon { Settings, TaskView, Language };
enum class TMenuPicture { Install, Uninstall, Send, Recycle, Shutdown };

QPixmap Logo(int height); // white mark on the title panel's blue
// The program's icon: the logo on a rounded tile of the title panel's blue, as the desktop's
// menu shows it (size x size), and at the sizes a window manager asks for.
QPixmap ApplicationIconPixmap(int size);
QIcon ApplicationIcon();
QPixmap TitleIcon(TTitleIcon which, int size = 32);
QPixmap MenuPicture(TMenuPicture which, int size = 48);
QPixmap TaskHintBubble();                 // 194 x 94, pointing up to the task view icon
QPixmap LoginBackground();                // 600 x 373
QPixmap DefaultAppPicture(int size = 48); // an app without an icon of its own

// The picture of a file kind (TFileKind of common/TavConst.h), 32 x 32: the desktop's theme
// icon where the system has one, ours otherwise.
QPixmap FileKindPicture(int kind, int size = 32);
QPixmap OwnFileKindPicture(int kind, int size = 32); // ours, whatever the theme offers

} // namespace Artwork
