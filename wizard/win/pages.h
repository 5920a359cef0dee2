// The Windows image wizard: its state, the main form and the pages. The
// pages are written over the window layer (gui.h), so the same code runs
// in MireloW.exe and, over the headless body, in the flow tests.
#pragma once
#include "wizard/src/engine.h"
#include "wizard/win/gui.h"
#include <pthread.h>
#include <string>

// Stable control ids: test programs find the controls by them.
enum {
  ID_SHAPE1 = 100, ID_PAGETITLE, ID_PAGEDESC, ID_PAINTBOX, ID_PANEL, ID_PREVBTN, ID_NEXTBTN, ID_EXITBTN,
  ID_PAGE = 200,
  ID_RBCREATE = 201, ID_RBEXPAND, ID_RBCOMPRESS, ID_RBUNPACK,
  ID_HDDLIST = 210,
  ID_PARTLIST = 220,
  ID_OPT_LABEL1 = 230, ID_OPT_FILENAME, ID_OPT_FNBUTTON, ID_OPT_COMPAT, ID_OPT_COMPATDESC,
  ID_CONFIRMMEMO = 240,
  ID_PRG_LABEL1 = 250, ID_PRG_BAR, ID_PRG_MSG, ID_PRG_CANCEL,
  ID_EXP_LABEL1 = 260, ID_EXP_FILENAME, ID_EXP_FNBUTTON, ID_EXP_LABEL2, ID_EXP_CURMB, ID_EXP_LABEL4,
  ID_EXP_ADDMB, ID_EXP_ADDMB_UPDOWN, ID_EXP_LABEL6, ID_EXP_RESMB, ID_EXP_LABEL3, ID_EXP_LABEL5, ID_EXP_LABEL7,
};

enum { TASK_CREATE = 0, TASK_EXPAND = 1 };
enum { FILENAME_MAX_CHARS = 260 };

// The wizard's state, as the Linux wizard keeps it.
struct WinWizardData {
  int                 task = 0;
  PartitionInfoArray *partitions = nullptr;
  PhDiskInfoArray    *disks = nullptr;
  int                 disk = 0;
  std::string         filename;
  bool                compat = true;
  int                 addMB = 0;
  int                 resMB = 0;
};
extern WinWizardData ww;

class TBasePage;

class TMainForm {
public:
  TMainForm();
  ~TMainForm();
  TMainForm(const TMainForm &) = delete;
  TMainForm &operator=(const TMainForm &) = delete;

  Control *form, *Shape1, *pageTitle, *pageDesc, *PaintBox, *Panel, *prevBtn, *nextBtn, *exitBtn;
  int        logoIndex = 0;
  TBasePage *currentPage = nullptr;
  bool       closed = false;

  void setLogo(int index);
  void prevBtnClick();
  void nextBtnClick();
  void exitBtnClick();
  // The keyboard starts on the current page's first control (or on Next).
  void focusPage();
  // The form grows by dx pixels in width: the header, the panel and the
  // page's frame with it, Back and Next stay at the right edge.
  void widen(int dx, Control *pageFrame);
  // Closing the form (Exit, the close box): a running engine is cancelled
  // first, and the program ends once the run has ended.
  void close();
};
extern TMainForm *MainForm;

class TBasePage {
public:
  explicit TBasePage(TMainForm *m);
  virtual ~TBasePage();
  TBasePage(const TBasePage &) = delete;
  TBasePage &operator=(const TBasePage &) = delete;

  virtual void ExitPage();
  virtual void NextPage() {}
  virtual void PrevPage() {}
  virtual void ShowPage() {}
  // A run that must end before the program may (progress pages).
  virtual bool busy() const { return false; }

  TMainForm *main;
  Control   *frame;

protected:
  // Logo, title, description, the captions and states of the buttons.
  void header(int logo, const char *title, const char *descr, bool back, const char *nextKey, bool next);
  // The page change: P becomes current and this page goes away; the
  // caller returns at once.
  template <class P> void changeTo()
  {
    TMainForm *m = main;
    P *p = new P(m);
    m->currentPage = p;
    delete this;
  }
};

class TPage1 : public TBasePage {
public:
  explicit TPage1(TMainForm *m);
  void NextPage() override;
  void ShowPage() override;
  Control *rbCreateImage, *rbExpandImage, *rbCompressImage, *rbUnpackImage;
};

class THddList : public TBasePage {
public:
  explicit THddList(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
  void ShowPage() override;
  Control *ListView;
};

class TPartList : public TBasePage {
public:
  explicit TPartList(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
  void ShowPage() override;
  Control *ListView;
};

class TOptionsPage : public TBasePage {
public:
  explicit TOptionsPage(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
  void ShowPage() override;
  Control *Label1, *filename, *fnButton, *compatCheck, *compatDesc;

private:
  bool mayReplace();
  std::string agreed;      // a name whose file the user agreed to replace
};

class TConfirmPage : public TBasePage {
public:
  explicit TConfirmPage(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
  void ShowPage() override;
  Control *ConfirmMemo;
};

// What tells the grab and the expand progress pages apart.
struct RunKeys {
  const char *prefix;      // "PROGRESSPAGE" or "EXPPROGRESSPAGE"
  bool        grab;
  int         exitWaitMs;  // how long Exit waits after the cancel
};

class TRunPage : public TBasePage {
public:
  TRunPage(TMainForm *m, const RunKeys &k);
  ~TRunPage() override;
  void ExitPage() override;
  void ShowPage() override;
  bool busy() const override { return engine != nullptr; }
  void cancelClick();

  Control     *Label1, *ProgressBar, *engineMsg, *cancelBtn;
  ZarvoEngine *engine = nullptr;

private:
  std::string key(const char *suffix) const;
  bool startEngine();
  void failedState();
  void endRun(int rc);
  static void *reader(void *page);

  RunKeys     keys;
  pthread_t   readerThread{};
  bool        readerStarted = false;
  bool        started = false;
  ImageKeep   keep;            // the file the grab creates, an old one aside
};

class TProgressPage : public TRunPage {
public:
  explicit TProgressPage(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
};

class TExpProgressPage : public TRunPage {
public:
  explicit TExpProgressPage(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
};

class TExpandOptionsPage : public TBasePage {
public:
  explicit TExpandOptionsPage(TMainForm *m);
  void NextPage() override;
  void PrevPage() override;
  void ShowPage() override;
  Control *Label1, *filename, *fnButton, *Label2, *curMB, *Label4, *addMB, *Label6, *resMB, *Label3, *Label5,
      *Label7;

private:
  void filenameChange();
  void sizesChange();
};

// The options page's test of the image path.
bool checkImageLocation();
const char *driveOf(PartitionInfo *p);
// The confirmation text: the template with exactly the five values, or the
// built-in English text when the template asks for anything else.
std::string confirmText(const char *tmpl);
// The expand page's reading of a file: its size in MiB (rounded to the
// nearest, a half to the even one), or -1 (cannot open) or -2 (compressed).
long long expandFileMB(const std::string &name);
// Program start: language, main form, message loop; the exit code.
int wizardMain();
