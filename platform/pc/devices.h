// Calls between the emulated PC's device files; nothing outside platform/pc includes this.
#pragma once

#include <cstdint>

#include "platform/dos.h"

// memory.cpp
uint8_t *Mem_Conventional(); // 1 MiB
enum : uint32_t { Mem_ConventionalSize = 1u << 20 };
void Mem_Reset();
int Mem_NearPointersOn();

// int10_vbe.cpp
void Vbe_Reset();
void Vbe_Interrupt10(Dpmi_RealModeRegs *regs);
uint8_t *Vbe_FrameBuffer();
enum : uint32_t {
    Vbe_PhysBase = 0xE0000000u,
    Vbe_LinearBase = 0xD0000000u,
    Vbe_MemorySize = 640u * 480u
};
uint8_t *Vbe_LinearToPointer(uint32_t linear); // null unless mapped

// vga_dac.cpp
void Dac_Reset();
void Dac_PortWrite(uint16_t port, uint8_t value);
uint8_t Dac_PortRead(uint16_t port);

// textmode.cpp
void Text_Reset();
void Text_SetMode3(); // what INT 10h mode 03h does to the text screen

// keyboard.cpp
void Kbd_Reset();
uint8_t Kbd_ReadNoEcho(); // INT 21h 07h
int Kbd_Waiting();

// int33_mouse.cpp
void Mouse_Reset();

// pit.cpp and cpu.cpp
void Pit_Reset();
void Pit_PortWrite(uint16_t port, uint8_t value);
void Cpu_Reset();

// dosdir.cpp
void Dos_Interrupt21(Dpmi_RealModeRegs *regs);
