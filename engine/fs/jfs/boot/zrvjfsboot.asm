; Zarvo JFS boot record, the template that "fixboot" in JFS mode fills in.
; The BIOS (or an MBR) loads it at 0:7C00 with DL = drive. A JFS volume
; keeps the 63 sectors behind this one (up to the first superblock at byte
; 32768) as its boot area; the code loads them to 0800:0000 with the INT 13h
; extensions and, when the first of them ends in 55 AA (a loader was put
; there), jumps to it with DL = drive and DS:SI = this record's parameter
; block. Otherwise it prints a message, waits for a key and hands the start
; back to the firmware (int 18h).
;
; The engine fills in: OEM name (3), sectors per cluster (0x0D), the totals
; (0x13, 0x20), sectors per track (0x18), heads (0x1A), hidden sectors
; (0x1C) and the volume label (0x2B).

        bits    16
        org     0x7C00

LOADSEG equ     0x0800
AREA    equ     63                      ; sectors of the boot area

        jmp     short start
        nop
oem     db      "ZARVOJFS"
bps     dw      512
spc     db      8
resv    dw      0
nfats   db      0
rootn   dw      0
sect16  dw      0
media   db      0xF8
spf     dw      0
spt     dw      63
heads   dw      255
hidden  dd      0
sect32  dd      0
drive   db      0x80
        db      0
extsig  db      0x29
serial  dd      0x5A4A4653
label   db      "ZarvoJFS", 0, 0, 0
fstype  db      "JFS     "

start:  cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        mov     [drive], dl
        mov     ah, 0x41                ; INT 13h extensions present?
        mov     bx, 0x55AA
        int     0x13
        jc      noload
        cmp     bx, 0xAA55
        jne     noload
        mov     eax, [hidden]           ; LBA of the sector behind this one
        inc     eax
        mov     [dap.lba], eax
        mov     si, dap
        mov     dl, [drive]
        mov     ah, 0x42
        int     0x13
        jc      noload
        push    ds
        mov     ax, LOADSEG
        mov     ds, ax
        cmp     word [510], 0xAA55      ; a loader stands in the boot area
        pop     ds
        jne     noload
        mov     dl, [drive]
        mov     si, 0x7C0B              ; DS:SI = the parameter block
        jmp     LOADSEG:0

noload: mov     si, msg
.next:  lodsb
        or      al, al
        jz      .key
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     .next
.key:   xor     ax, ax
        int     0x16
        int     0x18

dap:    db      16, 0
        dw      AREA
        dw      0, LOADSEG
.lba:   dd      0, 0

msg     db      "JFS volume: no loader in its boot area.", 13, 10
        db      "Press a key to boot from another device.", 13, 10, 0

        times   510 - ($ - $$) db 0
        dw      0xAA55
