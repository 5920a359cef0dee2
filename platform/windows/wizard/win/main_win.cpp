// MireloW.exe: the Windows image wizard.
#include "wizard/win/pages.h"
#include <windows.h>
#include <exception>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  // The engine's folder is the wizard's own.
  std::string dir = guiProgramPath();
  size_t cut = dir.find_last_of("\\/");
  snprintf(progDir, sizeof progDir, "%s", cut == std::string::npos ? "" : dir.substr(0, cut + 1).c_str());
  try {
    return wizardMain();
  } catch (const std::exception &e) {
    MessageBoxA(nullptr, e.what(), "Qenvox Image Wizard", MB_OK | MB_ICONERROR);
    return 0;
  }
}
