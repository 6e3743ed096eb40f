// Red-green-blue-alpha to the BMP's blue-green-red-alpha, in place or while
// copying. Vector paths run only where the CPU has them; the scalar paths
// stay, give identical bytes and are what a plain i686 CPU runs.
#pragma once

#include <cstddef>
#include <cstdint>

void SwapRedBlue(std::uint8_t* pixels, std::size_t count);
void CopyRgbaToBgra(std::uint8_t* destination, const std::uint8_t* source, std::size_t count);

// Copies may run in place (destination == source), never between other
// overlapping ranges.

// The individual implementations, for tests and benchmarks. The vector ones
// return false, touching nothing, where the CPU lacks the instructions.
void SwapRedBlueScalar(std::uint8_t* pixels, std::size_t count);
void CopyRgbaToBgraScalar(std::uint8_t* destination, const std::uint8_t* source, std::size_t count);
bool SwapRedBlueSse2(std::uint8_t* pixels, std::size_t count);
bool CopyRgbaToBgraSse2(std::uint8_t* destination, const std::uint8_t* source, std::size_t count);
bool SwapRedBlueSsse3(std::uint8_t* pixels, std::size_t count);
bool CopyRgbaToBgraSsse3(std::uint8_t* destination, const std::uint8_t* source,
                         std::size_t count);
bool SwapRedBlueAvx2(std::uint8_t* pixels, std::size_t count);
bool CopyRgbaToBgraAvx2(std::uint8_t* destination, const std::uint8_t* source, std::size_t count);
