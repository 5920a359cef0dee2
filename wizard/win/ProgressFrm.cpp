// The progress pages: the engine runs a grab or an expand; a reader thread
// follows its output and hands every change to the GUI thread.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"
#include <cstdio>

enum { MSG_TEXT = 256 };

static const RunKeys grabKeys = {"PROGRESSPAGE", true, 500};

TRunPage::TRunPage(TMainForm *m, const RunKeys &k) : TBasePage(m), keys(k)
{
  Label1 = new Control(GK_LABEL, frame, ID_PRG_LABEL1, {24, 24, 400, 16}, key("_PROGRESS").c_str());
  ProgressBar = new Control(GK_PROGRESS, frame, ID_PRG_BAR, {24, 46, 452, 18});
  engineMsg = new Control(GK_LABEL, frame, ID_PRG_MSG, {110, 80, 281, 32});
  engineMsg->centred = true;
  cancelBtn = new Control(GK_BUTTON, frame, ID_PRG_CANCEL, {212, 130, 75, 25}, key("_CANCEL").c_str());
  cancelBtn->onClick = [this] { cancelClick(); };
  TranslateChildren(frame);
  guiShowTree(frame);
}

TRunPage::~TRunPage()
{
  if (readerStarted) pthread_join(readerThread, nullptr);
  delete engine;
}

std::string TRunPage::key(const char *suffix) const
{
  return std::string(keys.prefix) + suffix;
}

void TRunPage::ShowPage()
{
  header(3, key("_TITLE").c_str(), key("_DESCR").c_str(), false, "BTN_FINISH", false);
  if (started) return;
  started = true;
  if (!startEngine()) {
    delete engine;
    engine = nullptr;
    char *text = LangDup("MSG_ERROR_EXEC_ENGINE");
    guiMessageBox(main->form, text, main->form->caption.c_str(), GUI_ICON_ERROR);
    free(text);
    failedState();
    cancelBtn->setEnabled(false);
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  readerStarted = pthread_create(&readerThread, &attr, reader, this) == 0;
  pthread_attr_destroy(&attr);
  if (!readerStarted) {
    engine->brk();
    endRun(engine->getrc() | 1);
  }
}

bool TRunPage::startEngine()
{
  engine = new ZarvoEngine();
  if (!keys.grab) return engine->expandImage(ww.filename.c_str(), ww.resMB);
  std::string ids;
  for (int i = 0; ww.partitions != nullptr && i < ww.partitions->size(); i++) {
    PartitionInfo *p = ww.partitions->get(i);
    if ((int)p->pd == ww.disk && p->selected) ids += std::string(p->id) + " ";
  }
  // The list is never cut: a grab of fewer partitions than chosen is no
  // grab. Its length counts in the engine's command, which the options page
  // has checked.
  if (ids.empty()) return false;
  // An image that the user agreed to replace waits aside until the new one
  // is complete; when it cannot be moved, nothing runs.
  if (!keepImage(ww.filename.c_str(), keep)) return false;
  if (engine->createImage(ids.c_str(), ww.filename.c_str(), !ww.compat)) return true;
  settleImage(keep, false);          // nothing was written: the old file comes back
  return false;
}

void *TRunPage::reader(void *arg)
{
  TRunPage *page = static_cast<TRunPage *>(arg);
  char msg[MSG_TEXT];
  int percent = -1;
  while (page->engine->getPercent(msg, sizeof msg, percent)) {
    std::string text = msg;
    int pct = percent;
    guiPost([page, text, pct] {
      page->engineMsg->setText(text);
      if (pct >= 0) page->ProgressBar->setPosition(pct);
    });
  }
  int rc = page->engine->getrc();
  guiPost([page, rc] { page->endRun(rc); });
  return nullptr;
}

void TRunPage::failedState()
{
  ProgressBar->setPosition(0);
  main->exitBtn->setEnabled(true);
  main->prevBtn->setEnabled(true);
  main->nextBtn->setEnabled(false);
  main->pageDesc->setText(LangText(key("_DESCR_CANCELLED").c_str()));
}

void TRunPage::endRun(int rc)
{
  if (readerStarted) {
    pthread_join(readerThread, nullptr);
    readerStarted = false;
  }
  if (keys.grab && !keep.image.empty()) rc = grabStatus(keep, rc);
  if (rc == 0) {
    ProgressBar->setPosition(100);
    engineMsg->setText(LangText(key("_COMPLETED").c_str()));
    main->exitBtn->setEnabled(false);
    main->prevBtn->setEnabled(false);
    main->nextBtn->setEnabled(true);
    main->pageDesc->setText(LangText(key("_DESCR_COMPLETED").c_str()));
  } else {
    if (rcCancelled(rc)) engineMsg->setText(LangText(key("_CANCELLED").c_str()));
    failedState();
  }
  // A failed grab leaves no file of its own, and an old image is back.
  if (keys.grab && !keep.image.empty() && !settleImage(keep, rc == 0)) {
    std::string text = LangText("PROGRESSPAGE_OLD_IMAGE_KEPT");
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, keep.aside);
    guiMessageBox(main->form, text.c_str(), main->form->caption.c_str(), GUI_ICON_ERROR);
  }
  cancelBtn->setEnabled(false);
  // The keyboard goes on with the button that leads on.
  guiFocus(rc == 0 ? main->nextBtn : main->prevBtn);
  delete engine;
  engine = nullptr;
  if (main->closed) {
    main->closed = false;
    main->close();
  }
}

void TRunPage::cancelClick()
{
  if (engine != nullptr) engine->brk();
}

void TRunPage::ExitPage()
{
  if (engine != nullptr) {
    // The program ends when the run has ended and its image is gone.
    main->closed = true;
    engine->brk();
    guiSleep(keys.exitWaitMs);
    return;
  }
  main->close();
}

TProgressPage::TProgressPage(TMainForm *m) : TRunPage(m, grabKeys) {}

void TProgressPage::NextPage()
{
  TMainForm *m = main;
  m->currentPage = nullptr;
  delete this;
  m->close();
}

void TProgressPage::PrevPage()
{
  changeTo<TConfirmPage>();
}
