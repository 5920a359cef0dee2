; Zarvo HPFS boot record, the two templates that "fixboot" in HPFS mode fills
; in. The BIOS (or an MBR) loads it at 0:7C00 with DL = drive. It reads the
; 15 sectors behind it (the system loader of the volume) to 0:7E00 and
; jumps there; when the read fails it prints a message and halts.
; Assembled twice: the default reads with the INT 13h extensions (an LBA
; taken from the hidden-sectors field); -DCLASSIC reads through cylinder,
; head and sector computed from the parameter block.
;
; The engine fills in: the boot drive letter (0x25), sectors per track
; (0x18), heads (0x1A), hidden sectors (0x1C) and the totals (0x13, 0x20).

        bits    16
        org     0x7C00

        jmp     short start
        nop
%ifdef CLASSIC
oem     db      "OS2 20.0"
%else
oem     db      "IBM 4.50"
%endif
bps     dw      512
spc     db      1
resv    dw      0
nfats   db      0
rootn   dw      0
sect16  dw      0
media   db      0xF8
spf     dw      0
spt     dw      0
heads   dw      0
hidden  dd      0
sect32  dd      0
drive   db      0x80
letter  db      0                       ; boot drive letter: letter - 'C' + 0x80
extsig  db      0x28
serial  dd      0x4856525A
label   db      "Zarvo HPFS "
fstype  db      "HPFS    "
%ifdef CLASSIC
        times   0x4F - ($ - $$) db 0
%else
        times   0x50 - ($ - $$) db 0
%endif

start:  cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     ds, ax
        mov     es, ax
        sti
        mov     [drive], dl
%ifdef CLASSIC
        mov     ax, [hidden]            ; the sector behind this one ...
        mov     dx, [hidden + 2]
        add     ax, strict word 1
        adc     dx, byte 0
        div     word [spt]              ; ... as cylinder, head and sector
        inc     dx
        mov     cl, dl
        xor     dx, dx
        div     word [heads]
        mov     ch, al
        shl     ah, 6
        or      cl, ah
        mov     dh, dl
        mov     dl, [drive]
        mov     bx, 0x7E00
        mov     ax, 0x020F              ; read 15 sectors
        int     0x13
%else
        mov     eax, [hidden]           ; the sector behind this one
        inc     eax
        push    dword 0                 ; the disk address packet, on the stack
        push    eax
        push    byte 0
        push    word 0x7E00
        push    byte 15
        push    byte 0x10
        mov     si, sp
        mov     ah, 0x42
        int     0x13
%endif
        jc      failed
        jmp     0:0x7E00

failed: mov     si, message
.next:  lodsb
        or      al, al
        jz      .halt
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     short .next
.halt:  hlt
        jmp     short .halt

message db      "HPFS boot failed, no system loader", 13, 10, 0

        times   0x1BE - ($ - $$) db 0   ; the partition-table area stays clear
        times   0x1FE - ($ - $$) db 0
        dw      0xAA55
