/*
 * Carries out the window layer's services without a screen, keeping what happens in the global
 * headless record. Questions and file dialogs take their answers from queues there, so a test
 * fills these before the step that asks. Work from other threads goes through guiPost into a
 * locked queue and runs in whichever thread calls headlessPump, which so plays the GUI thread.
 * guiRun pumps this queue until guiQuit has set the quit flag.
 */
#include "wizard/win/gui_headless.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

HeadlessGui headless;
// Guards posted alone; the fields of headless have no lock.
static std::mutex postLock;
static std::deque<std::function<void()>> posted;

void guiShow(Control *) {}
void guiForget(Control *c)
{
  // The control is being destroyed, so the focus must not keep pointing at it.
  if (headless.focus == c) headless.focus = nullptr;
}

void guiUpdate(Control *c, GuiChange what)
{
  // A disabled control cannot hold the focus. TRunPage::endRun disables its Cancel button first
  // and sets the new focus afterwards.
  if (what == GC_ENABLED && !c->enabled && headless.focus == c) headless.focus = nullptr;
}

void guiFocus(Control *c)
{
  headless.focus = c;
}

int guiColumnsLack(Control *)
{
  return 0;          // nothing is measured without a screen
}

void guiMessageBox(Control *, const char *text, const char *, int)
{
  headless.messages.push_back(text);
}

bool guiQuestion(Control *, const char *text, const char *)
{
  headless.questions.push_back(text);
  if (headless.questionAnswers.empty()) return false;
  bool yes = headless.questionAnswers.front();
  headless.questionAnswers.pop_front();
  return yes;
}

bool guiFileDialog(Control *, bool, const char *, const char *, std::string &name)
{
  if (headless.fileAnswers.empty()) return false;
  std::string a = headless.fileAnswers.front();
  headless.fileAnswers.pop_front();
  if (a.empty()) return false;
  name = a;
  return true;
}

void guiPost(std::function<void()> fn)
{
  std::lock_guard<std::mutex> g(postLock);
  posted.push_back(std::move(fn));
}

bool headlessPump()
{
  bool any = false;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> g(postLock);
      if (posted.empty()) return any;
      fn = std::move(posted.front());
      posted.pop_front();
    }
    // Runs outside the lock, because fn may call guiPost itself and the mutex is not recursive.
    // Work added that way still runs in this same call.
    fn();
    any = true;
  }
}

bool headlessPumpUntil(const std::function<bool()> &pred, int ms)
{
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    // The time is looked at only between pumps, so one long piece of work can overrun ms.
    if (std::chrono::steady_clock::now() > until) return pred();
    if (!headlessPump()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int guiRun(Control *)
{
  // After a minute without guiQuit the loop gives up and returns quitCode as it stands, 0 by
  // default.
  headlessPumpUntil([] { return headless.quit; }, 60000);
  return headless.quitCode;
}

void guiQuit(int code)
{
  headless.quit = true;
  headless.quitCode = code;
}

std::string guiProgramPath()
{
  return headless.programPath;
}

unsigned guiUserLanguageId()
{
  return headless.languageId;
}

bool guiFullPath(const std::string &name, unsigned limit, std::string &full)
{
  if (name.empty()) return false;
  // With the current directory C:\work\, "\a.img" becomes "C:\a.img" and "a.img" becomes
  // "C:\work\a.img"; a name with a drive stays as it is.
  if (name.size() >= 2 && name[1] == ':') full = name;
  else if (name[0] == '\\') full = headless.currentDir.substr(0, 2) + name;
  else full = headless.currentDir + name;
  return full.size() < limit;
}

void guiSleep(int ms)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void guiExit(int code)
{
  // What the boxes said goes to stderr, so a test of the ending sees it.
  for (const std::string &m : headless.messages) fprintf(stderr, "%s\n", m.c_str());
  exit(code);
}
