#pragma once

#include "plugin/processor/PanelTables.h"

#include <algorithm>
#include <array>

// The keyboard area of the panel as the editor plays it: the computer keys that play notes, the
// on-screen keyboard's geometry and notes, and the three wheel slots. The editor's input and
// painting read these; the panel-picture generator draws the key bed and the wheel recesses
// from the same numbers. Picture coordinates throughout.
namespace wave::panel
{

// The thirteen computer keys that play notes 60..72, in note order (key i plays 60 + i).
inline constexpr std::array<wchar_t, 13> performanceKeys { L'a', L'w', L's', L'e', L'd', L'f', L't',
                                                           L'g', L'y', L'h', L'u', L'j', L'k' };
inline constexpr int firstComputerKeyNote = 60;

// The semitone of each white key within an octave, from C.
inline constexpr std::array<int, 7> whiteKeySemitones { 0, 2, 4, 5, 7, 9, 11 };

// The three wheel slots: pitch bend, modulation (controller 1) and the free wheel (controller 16).
inline constexpr std::array<PanelRect, 3> performanceWheelSlots { {
    { 101.0f, 816.0f, 19.0f, 127.0f },
    { 160.0f, 816.0f, 19.0f, 127.0f },
    { 219.0f, 816.0f, 19.0f, 127.0f },
} };

// The on-screen keyboard: 36 white keys from C (note 36) to C (note 96), 61 keys in all.
inline constexpr PanelRect lowerKeyboard { 446.0f, 764.0f, 1671.0f, 278.0f };
inline constexpr int whiteKeyCount = 36;
inline constexpr int lowestKeyboardNote = 36;
inline constexpr int highestKeyboardNote = 96;
inline constexpr float whiteKeyWidth = 1671.0f / 36.0f; // 46.416668

// A black key is 28.778334 wide and reaches down to y 936.36. Its left edge lies 14.389167
// left of the position below, counted in white keys from the octave's C, for the semitones
// 1, 3, 6, 8 and 10.
inline constexpr float blackKeyWidth = 28.778334f;
inline constexpr float blackKeyHeight = 172.36f;
inline constexpr float blackKeyHalfWidth = 14.389167f;
inline constexpr std::array<float, 5> blackKeyCentres { 0.8966667f, 2.1033332f, 3.845f, 5.0f, 6.155f };

// The note of white key w (0 = leftmost). Out-of-range keys are taken as the nearest end key,
// and no key plays above the keyboard's top C.
constexpr int whiteKeyNote (int whiteKey) noexcept
{
    const int w = std::clamp (whiteKey, 0, whiteKeyCount - 1);
    return std::min (lowestKeyboardNote + 12 * (w / 7) + whiteKeySemitones[static_cast<std::size_t> (w % 7)],
                     highestKeyboardNote);
}

constexpr bool isBlackKeyNote (int note) noexcept
{
    const int semitone = ((note % 12) + 12) % 12;
    return semitone == 1 || semitone == 3 || semitone == 6 || semitone == 8 || semitone == 10;
}

// Left edge of the key of a keyboard note (36..96): white keys are whiteKeyWidth wide from
// lowerKeyboard.x; black keys as described above.
constexpr float keyLeftEdge (int note) noexcept
{
    const int n = std::clamp (note, lowestKeyboardNote, highestKeyboardNote) - lowestKeyboardNote;
    const int octave = n / 12;
    const int semitone = n % 12;

    if (isBlackKeyNote (semitone))
    {
        const int blackIndex = semitone == 1 ? 0 : semitone == 3 ? 1 : semitone == 6 ? 2 : semitone == 8 ? 3 : 4;
        return lowerKeyboard.x
             + (7.0f * static_cast<float> (octave) + blackKeyCentres[static_cast<std::size_t> (blackIndex)]) * whiteKeyWidth
             - blackKeyHalfWidth;
    }

    int white = 0;
    while (whiteKeySemitones[static_cast<std::size_t> (white)] != semitone)
        ++white;

    return lowerKeyboard.x + static_cast<float> (7 * octave + white) * whiteKeyWidth;
}

} // namespace wave::panel
