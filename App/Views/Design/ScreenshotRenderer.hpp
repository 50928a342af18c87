#pragma once
// The renderer the window's pictures (screenshots, view tests) are drawn with. By
// default the software one on the offscreen platform: no display is needed and every
// frame is drawn the same way. With LIRM_SCREENSHOT_RENDERER=opengl, Qt's default
// OpenGL renderer on the display the environment names (under xvfb-run), as most
// desktops draw the window, so what only that renderer gets wrong shows in a picture.
#include <string>

namespace lirm {

// Whether LIRM_SCREENSHOT_RENDERER asks for OpenGL.
bool screenshotsUseOpenGL();
// Picks the platform and the renderer; before the application object is made.
void useScreenshotRenderer();
// What a picture's name ends with: "" for the software renderer, "-opengl" for OpenGL.
std::string screenshotSuffix();

} // namespace lirm
