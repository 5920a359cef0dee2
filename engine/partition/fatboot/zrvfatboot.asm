; Zarvo FAT boot code, written by FAT2OS into a FAT boot record behind the
; BPB. The BIOS (or an MBR) loads the record at 0:7C00 with DL = drive. The
; code finds the operating system's loader file in the root directory,
; loads the start of it (the file is taken as stored in one piece, as the
; system install programs place it) and jumps to it with DL = drive and
; DS:SI = the BPB; on any failure it prints a message and hands the start
; back to the firmware (int 18h). Reads use the INT 13h extensions when the
; BIOS has them, else CHS from the BPB geometry.
;
; One source, four variants (nasm -f bin -D<variant>):
;   DOS  FAT12/16, code from 0x3E, loads IBMBIO.COM (or, with the names at
;        0x1E6 replaced, IO.SYS) to 0070:0000
;   NT   FAT12/16, code from 0x3E, loads NTLDR to 2000:0000
;   OS2  FAT12/16, 8 bytes of data at 0x3E, code from 0x46, loads OS2BOOT
;        to 0800:0000
;   F32  FAT32, code from 0x5A, loads IO.SYS to 0070:0000 (first root
;        directory cluster only)
; The engine takes the bytes from the code start (0x3E or 0x5A) to the end
; of the sector; the bytes before it are the volume's own.

        bits    16
        org     0x7C00

%ifdef F32
  %define CODE_AT   0x5A
%else
  %define CODE_AT   0x3E
%endif

; BPB fields (offsets in the boot record)
BPS     equ     0x7C00 + 0x0B           ; bytes per sector (512 assumed)
SPC     equ     0x7C00 + 0x0D           ; sectors per cluster
RESV    equ     0x7C00 + 0x0E           ; reserved sectors
NFATS   equ     0x7C00 + 0x10
ROOTN   equ     0x7C00 + 0x11           ; root entries (FAT12/16)
SPF16   equ     0x7C00 + 0x16
SPT     equ     0x7C00 + 0x18
HEADS   equ     0x7C00 + 0x1A
HIDDEN  equ     0x7C00 + 0x1C
SPF32   equ     0x7C00 + 0x24
ROOTCL  equ     0x7C00 + 0x2C

BUF     equ     0x7E00                  ; one directory sector, behind this one
VARS    equ     0x0700 - 16             ; drive and data start, below DOS's load area

DRIVE   equ     VARS
DATA    equ     VARS + 2                ; first data sector (32 bits, volume relative)
EXT     equ     VARS + 6                ; 1: the INT 13h extensions are there

%ifdef DOS
  %define LOADSEG  0x0070
  %define LOADMAX  4
%elifdef NT
  %define LOADSEG  0x2000
  %define LOADMAX  896
%elifdef OS2
  %define LOADSEG  0x0800
  %define LOADMAX  64
%else
  %define LOADSEG  0x0070
  %define LOADMAX  4
%endif

        jmp     short start
        nop
        times   CODE_AT - ($ - $$) db 0

%ifdef OS2
        db      "ZarvoOS2"              ; the 8 data bytes in front of the code
%endif

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     [DRIVE], dl
        mov     byte [EXT], 0
        mov     ah, 0x41                ; INT 13h extensions present?
        mov     bx, 0x55AA
        int     0x13
        jc      .noext
        cmp     bx, 0xAA55
        jne     .noext
        mov     byte [EXT], 1
.noext:
        ; FAT area: reserved + fats x sectors per FAT
        movzx   eax, byte [NFATS]
%ifdef F32
        mul     dword [SPF32]
%else
        movzx   ecx, word [SPF16]
        mul     ecx
%endif
        movzx   ecx, word [RESV]
        add     eax, ecx                ; eax = first root (or data) sector
%ifdef F32
        mov     [DATA], eax
        mov     eax, [ROOTCL]
        call    clusterLba              ; eax = first sector of the root cluster
        movzx   cx, byte [SPC]          ; sectors to scan
%else
        mov     esi, eax
        mov     ax, [ROOTN]
        add     ax, 15
        shr     ax, 4                   ; root sectors (16 entries each)
        mov     cx, ax
        movzx   eax, ax
        add     eax, esi
        mov     [DATA], eax
        mov     eax, esi
%endif
.nextSector:
        mov     bx, BUF
        push    cx
        call    readOne
        pop     cx
        mov     di, BUF
.nextEntry:
        cmp     byte [di], 0            ; end of the directory
        je      missing
        push    cx
        push    di
        mov     si, name
        mov     cx, 11
        repe    cmpsb
        pop     di
        pop     cx
        je      found
        add     di, 32
        cmp     di, BUF + 512
        jb      .nextEntry
        inc     eax
        loop    .nextSector
        jmp     missing

found:
%ifdef F32
        mov     ax, [di + 20]           ; high word of the first cluster
        shl     eax, 16
        mov     ax, [di + 26]
%else
        movzx   eax, word [di + 26]
%endif
        mov     edx, [di + 28]          ; file size
        add     edx, 511
        shr     edx, 9                  ; sectors
        jz      missing
        cmp     edx, LOADMAX
        jbe     .size
        mov     edx, LOADMAX
.size:
        call    clusterLba
        mov     cx, dx
        mov     bx, LOADSEG
.load:
        mov     es, bx
        push    bx
        xor     bx, bx
        push    cx
        call    readOne
        pop     cx
        pop     bx
        inc     eax
        add     bx, 0x20
        loop    .load
        mov     dl, [DRIVE]
        xor     ax, ax
        mov     ds, ax
        mov     si, 0x7C0B              ; DS:SI = the BPB
        jmp     LOADSEG:0

; eax = cluster -> eax = its first sector (volume relative)
clusterLba:
        sub     eax, 2
        movzx   ecx, byte [SPC]
        push    edx
        mul     ecx
        pop     edx
        add     eax, [DATA]
        ret

; Reads the volume sector eax to es:bx; keeps eax. Fails to `ioerror`.
readOne:
        pushad
        add     eax, [HIDDEN]
        cmp     byte [EXT], 0
        je      .chs
        push    dword 0
        push    eax
        push    es
        push    bx
        push    word 1
        push    word 16
        mov     si, sp
        mov     ah, 0x42
        mov     dl, [DRIVE]
        int     0x13
        lea     sp, [si + 16]
        jc      ioerror
        popad
        ret
.chs:
        xor     edx, edx
        movzx   ecx, word [SPT]
        div     ecx                     ; eax = track, dx = sector - 1
        inc     dx
        mov     cx, dx                  ; cl = sector
        xor     edx, edx
        movzx   esi, word [HEADS]
        div     esi                     ; eax = cylinder, dl = head
        cmp     eax, 1023
        ja      ioerror
        mov     ch, al
        shl     ah, 6
        or      cl, ah
        mov     dh, dl
        mov     dl, [DRIVE]
        mov     ax, 0x0201
        int     0x13
        jc      ioerror
        popad
        ret

ioerror:
        mov     si, msgError
        jmp     fail
missing:
        mov     si, msgNo
fail:
        xor     ax, ax
        mov     ds, ax
        call    puts
        mov     si, name
        call    puts
        int     0x18                    ; back to the firmware
.halt:
        hlt
        jmp     .halt

puts:
        lodsb
        or      al, al
        jz      .done
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     puts
.done:
        ret

msgError:   db      "Zarvo: I/O error ", 0
msgNo:      db      "Zarvo: no ", 0

%ifdef DOS
        times   0x1E6 - ($ - $$) db 0
name:   db      "IBMBIO  COM"           ; the file that is loaded
        db      "IBMDOS  COM", 0        ; the second system file, for the installer
%else
name:
  %ifdef NT
        db      "NTLDR      ", 0
  %elifdef OS2
        db      "OS2BOOT    ", 0
  %else
        db      "IO      SYS", 0
  %endif
%endif
        times   0x1FE - ($ - $$) db 0
        dw      0xAA55
