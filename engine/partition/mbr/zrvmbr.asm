; Zarvo MBR boot code. The BIOS loads it at 0:7C00; it moves itself to
; 0:0600, finds the one active entry of the partition table, loads that
; partition's first sector to 0:7C00 and starts it with DL = boot drive and
; DS:SI = its table entry. Reads use the INT 13h extensions when the BIOS
; has them, so partitions beyond cylinder 1023 boot; else CHS.
; The marker "I13X" at 0xD5 tells the engine that this code can do that.
; Assembled with: nasm -f bin zrvmbr.asm -o zrvmbr.bin (512 bytes; the
; engine uses bytes 0..439, the table area stays zero).

        bits    16
        org     0x0600

TABLE   equ     0x07BE                  ; partition table of the moved copy
LOADED  equ     0x7C00

start:
        cli                             ; first byte 0xFA: identifies as MBR code
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOADED
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOADED
        mov     di, 0x0600
        mov     cx, 256
        rep     movsw
        jmp     0:moved

; Prints "Zarvo MBR: " and the message at SI, then halts.
fail:
        push    si
        mov     si, prefix
        call    puts
        pop     si
        call    puts
.halt:
        hlt
        jmp     .halt

puts:
        lodsb
        test    al, al
        jz      .done
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     puts
.done:
        ret

prefix:         db      "Zarvo MBR: ", 0
msg_active:     db      "no active partition", 13, 10, 0
msg_table:      db      "partition table invalid", 13, 10, 0
msg_read:       db      "read error", 13, 10, 0
msg_boot:       db      "boot sector invalid", 13, 10, 0

drive:          db      0x80
packet:         db      0x10, 0         ; disk address packet of AH=42h
                dw      1               ; one sector
                dw      LOADED, 0       ; to 0:7C00
lba:            dd      0, 0

%if ($ - $$) > 0xD5
%error "code before the I13X marker is too long"
%endif
        times   0xD5 - ($ - $$) db 0
        db      "I13X"

moved:
        mov     [drive], dl
        mov     si, TABLE
        mov     cx, 4
        xor     bp, bp                  ; the active entry
.scan:
        mov     al, [si]
        test    al, al
        jz      .next
        cmp     al, 0x80
        jne     bad_table               ; status neither 0 nor 0x80
        test    bp, bp
        jnz     bad_table               ; a second active entry
        mov     bp, si
.next:
        add     si, 16
        loop    .scan
        mov     si, msg_active
        test    bp, bp
        jz      fail

        mov     ax, [bp + 8]            ; relative start = LBA of the boot sector
        mov     [lba], ax
        mov     ax, [bp + 10]
        mov     [lba + 2], ax
        mov     ah, 0x41                ; extensions present?
        mov     bx, 0x55AA
        mov     dl, [drive]
        int     0x13
        jc      chs
        cmp     bx, 0xAA55
        jne     chs
        test    cl, 1                   ; packet access supported
        jz      chs
        mov     ah, 0x42
        mov     dl, [drive]
        mov     si, packet
        int     0x13
        jnc     loaded

chs:
        mov     di, 3                   ; attempts
.retry:
        mov     ax, 0x0201
        mov     bx, LOADED
        mov     cx, [bp + 2]            ; sector and cylinder bits
        mov     dh, [bp + 1]            ; head
        mov     dl, [drive]
        int     0x13
        jnc     loaded
        xor     ax, ax                  ; reset the drive and try again
        mov     dl, [drive]
        int     0x13
        dec     di
        jnz     .retry
        mov     si, msg_read
        jmp     fail

loaded:
        mov     si, msg_boot
        cmp     word [LOADED + 510], 0xAA55
        jne     fail
        mov     si, bp
        mov     dl, [drive]
        jmp     0:LOADED

bad_table:
        mov     si, msg_table
        jmp     fail

%if ($ - $$) > 440
%error "boot code does not fit in 440 bytes"
%endif
        times   510 - ($ - $$) db 0
        dw      0xAA55
