/* Stands in for zarvowin.exe beside the Windows wizard in its tests. Each
   start appends its command line (GetCommandLineA), the arguments the C
   runtime split it into, and what its standard input is to argv.log in its own folder, then plays a scenario:
     a listing (-l:FILE among the arguments) copies list.txt from its folder
     to FILE;
     otherwise the command word (qvgrab, qvexpand) picks WORD.steps, lines
       out TEXT    writes TEXT and a line end to stdout
       gate NAME   waits until the file NAME exists in its folder
       create      creates the image named by the word after the command
                   word (".hdd" added when it has no extension)
       sleep MS
       linger      starts a copy of itself that holds its standard output
                   open after it has ended, until the file "release" exists
                   in its folder (at most two minutes)
       exit N      ends with code N (default 0) */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char here[MAX_PATH];

static void path(char *out, const char *name)
{
  snprintf(out, MAX_PATH, "%s%s", here, name);
}

static void unquote(char *s)
{
  size_t n = strlen(s);
  if (n >= 2 && (s[0] == '"' || s[0] == '\'') && s[n - 1] == s[0]) {
    memmove(s, s + 1, n - 2);
    s[n - 2] = 0;
  }
}

int main(int argc, char **argv)
{
  GetModuleFileNameA(NULL, here, sizeof here);
  char *cut = strrchr(here, '\\');
  if (cut) cut[1] = 0;
  char p[MAX_PATH];
  if (argc == 2 && strcmp(argv[1], "--hold") == 0) {
    path(p, "release");
    for (int waited = 0; waited < 120000 && GetFileAttributesA(p) == INVALID_FILE_ATTRIBUTES; waited += 50) Sleep(50);
    return 0;
  }
  path(p, "argv.log");
  FILE *log = fopen(p, "ab");
  DWORD type = GetFileType(GetStdHandle(STD_INPUT_HANDLE));
  if (log) {
    fprintf(log, "%s\n", GetCommandLineA());
    fprintf(log, "argv");
    for (int i = 1; i < argc; i++) fprintf(log, " [%s]", argv[i]);
    fprintf(log, "\n");
    fprintf(log, "stdin %s\n", type == FILE_TYPE_CHAR ? "char" : type == FILE_TYPE_PIPE ? "pipe" : "other");
    fclose(log);
  }
  const char *word = NULL;
  int wordAt = 0;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "-l:", 3) == 0) {
      char src[MAX_PATH];
      path(src, "list.txt");
      return CopyFileA(src, argv[i] + 3, FALSE) ? 0 : 3;
    }
    if (!word && argv[i][0] != '-') {
      word = argv[i];
      wordAt = i;
    }
  }
  if (!word) return 1;
  char steps[MAX_PATH], name[MAX_PATH];
  snprintf(name, sizeof name, "%s.steps", word);
  path(steps, name);
  FILE *f = fopen(steps, "r");
  if (!f) return 1;
  char line[1024];
  int code = 0;
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    if (strncmp(line, "out ", 4) == 0) {
      printf("%s\r\n", line + 4);
      fflush(stdout);
    } else if (strncmp(line, "gate ", 5) == 0) {
      char g[MAX_PATH];
      path(g, line + 5);
      while (GetFileAttributesA(g) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    } else if (strcmp(line, "create") == 0 && wordAt + 1 < argc) {
      char img[MAX_PATH];
      snprintf(img, sizeof img, "%s", argv[wordAt + 1]);
      unquote(img);
      const char *base = strrchr(img, '\\');
      if (!strchr(base ? base : img, '.')) strncat(img, ".hdd", sizeof img - strlen(img) - 1);
      FILE *o = fopen(img, "wb");
      if (o) {
        fwrite("image", 1, 5, o);
        fclose(o);
      }
    } else if (strcmp(line, "linger") == 0) {
      char self[MAX_PATH], cmd[MAX_PATH + 16];
      GetModuleFileNameA(NULL, self, sizeof self);
      snprintf(cmd, sizeof cmd, "\"%s\" --hold", self);
      STARTUPINFOA si = {sizeof si};
      PROCESS_INFORMATION pi;
      if (CreateProcessA(self, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
      }
    } else if (strncmp(line, "sleep ", 6) == 0) {
      Sleep(atoi(line + 6));
    } else if (strncmp(line, "exit ", 5) == 0) {
      code = atoi(line + 5);
    }
  }
  fclose(f);
  return code;
}
