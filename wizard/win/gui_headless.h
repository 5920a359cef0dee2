// The headless body of the window layer: nothing is shown; what a user
// would see (message boxes) is recorded, what a user would answer (file
// dialogs) is queued, and work posted to the GUI thread runs in pump().
#pragma once
#include "wizard/win/gui.h"
#include <deque>
#include <string>
#include <vector>

struct HeadlessGui {
  std::vector<std::string> messages;          // texts of the message boxes
  std::deque<std::string>  fileAnswers;       // "" answers Cancel
  std::vector<std::string> questions;         // texts of the questions asked
  std::deque<bool>         questionAnswers;   // none left answers No
  std::string programPath = "C:\\Program Files\\Mirelo\\MireloW.exe";
  unsigned    languageId = 0x0409;
  std::string currentDir = "C:\\work\\";
  Control    *focus = nullptr;                // where the keyboard focus is
  bool        quit = false;
  int         quitCode = 0;
};
extern HeadlessGui headless;

// Runs the work posted so far; true when there was any.
bool headlessPump();
// Pumps until pred holds or ms milliseconds have passed; pred's last value.
bool headlessPumpUntil(const std::function<bool()> &pred, int ms);
