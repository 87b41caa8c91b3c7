#pragma once
// Device command codes and parameter IDs, with their names for scheme settings.
#include <cstdint>
#include <string>

#include "NexolinTypes.h"

enum EDevCommandCode : int {
    MI_STATE = 0,  // state query
    MI_RESET = 1,  // stop
    MI_SET = 3,    // set parameter
    MI_GET = 4,    // get parameter
    MI_RUN = 6,
    MI_WRITE = 7,  // a write whose answers are matched like those of MI_SET
};

// Device parameters. Only the names of the table in DeviceIDs.cpp can be given by name in scheme settings;
// the rest are for the code. A parameter's values are counted from 0.
enum EDevParameterID : int {
    P_FREQUENCY = 0,
    P_FREQUENCY_LIST2 = 2,
    P_MODE = 3,
    P_AVERAGING = 4,      // value 0: the averaging exponent (2^n readings a point)
    P_DEVICE_VALUE8 = 8,  // kept as the device gives it (value 2 is stored with a sweep)
    P_RF_SWITCH = 12,     // with one leading value: the RF output on (1) or off (0), taken during a sweep
    P_EXT_REF_GEN = 17,
    P_RF_OUT_LIST = 26,
    P_RRS_FREQUENCY = 56,
    P_IF_GAINS = 57,            // values 0, 1: the gains of the two IF amplifiers, dB
    P_IF_BANDWIDTH = 66,        // value 0: the IF filter bandwidth, Hz
    P_NOISE_SOURCE = 67,        // value 0: the noise source's hot (1) or cold (0) state
    P_SIGNAL_PATH = 70,         // value 0: the measuring path of the next run (the step type, 2 for noise);
                                // an accepted 3 or 4 tells that the converter option is fitted
    P_LNA = 72,                 // value 0: the low-noise amplifier of noise measurements on (1) or off (0)
    P_ECAL_STATE = 73,          // value 0: the state code the electronic calibrator switches to
    P_IF_AMPLIFIERS = 74,       // five values: the IF amplifiers on (1) or off (0)
    P_IF_CALIBRATION = 75,      // asked: readings without and with the IF amplifiers, to measure their gain
    P_POWER_LIST = 76,          // a list of output powers, one a point; refused when the device has none
    P_RF_OUTPUT = 79,           // the RF output: on, kind, level, source, power (a block per port on VX7),
                                // and with 8 leading values the count, step and stop of a power sweep
    P_SPECTRUM_SETTINGS = 86,   // seven values: the spectrum analysis settings
    P_SPECTRUM_SPAN = 91,       // start, points, step of a spectrum run; on the device plug-in's common
                                // input the same number brings the time one point takes (ns)
    P_IF = 115,
    // IDs from here up are answered by the plug-ins themselves (218 to 220 are forwarded to the device).
    P_PLUGIN_FIRST = 215,
    P_EXTENDED_GRID = 215,      // enable, minimum, maximum (Hz), points of the grid around a sweep
    P_CONVERSION = 216,         // the frequency conversion of converter measurements
    P_PORT2_POWER_OFFSET = 217, // value 0: the offset of port 2's output power, dB
    P_SPECTRUM_ANALYSIS = 221,  // the spectrum analysis option's settings (value 7 = 2: its own sweep)
    P_POWER_TABLE = 222,        // port, count, then frequency (Hz) and power offset a point
    P_NOISE_IF_BANDWIDTH = 223, // value 0: the IF bandwidth of noise measurements, Hz (0: the common one)
};

// Bits of the run word (the run mode), the 32-bit field at offset 12 of an MI_RUN's head. The calibration
// plug-in composes it, the device plug-in decodes it.
enum ERunMode : int {
    rmNone = 0,             // not a valid run; 0 and RUN_REPEAT alone are taken as RUN_BOTH_PORTS
    RUN_REPEAT = 0x01,      // sweep again after each pass (a count of 1 makes it one pass)
    RUN_FORWARD = 0x02,     // a sweep with port 1 driving
    RUN_REVERSE = 0x04,     // a sweep with port 2 driving
    RUN_THIRD = 0x08,       // the third data stream (converter measurements)
    RUN_HEAD1 = 0x10,       // the chunks' P_FREQUENCY values and the data's positions are converted frequencies
    RUN_HEAD2 = 0x20,       // the chunks' P_RRS_FREQUENCY values are converted frequencies
    RUN_HEAD3 = 0x40,       // the forward and reverse steps are of their second form
    RUN_NOISE = 0x80,       // a noise-figure sweep
    RUN_NEW = 0x100,        // a new run: interrupts a sweep in progress (set on the runs of automatic steps)
};
// The run mode proper: the repeat, port, third and noise bits.
constexpr int RUN_MODE_MASK = RUN_REPEAT | RUN_FORWARD | RUN_REVERSE | RUN_THIRD | RUN_NOISE;
// Repeated sweeps with both ports driving in turn.
constexpr int RUN_BOTH_PORTS = RUN_REPEAT | RUN_FORWARD | RUN_REVERSE;
// Repeated sweeps with one port driving.
constexpr int RUN_PORT1 = RUN_REPEAT | RUN_FORWARD;
constexpr int RUN_PORT2 = RUN_REPEAT | RUN_REVERSE;
// Repeated sweeps of both ports and the third stream: the run of converter measurements (15).
constexpr int RUN_ALL_STREAMS = RUN_REPEAT | RUN_FORWARD | RUN_REVERSE | RUN_THIRD;
// Bits 10 to 31: the sweep count, at most RUN_COUNT_LIMIT.
constexpr unsigned RUN_COUNT_SHIFT = 10;
constexpr std::uint32_t RUN_COUNT_LIMIT = 0x200000;
// The port mask of the scheme's "mask" links: which data the sweeps must bring.
enum EPortMask : int {
    PORT_MASK_PORT1 = 0x01,  // port 1 driving
    PORT_MASK_PORT2 = 0x02,  // port 2 driving
    PORT_MASK_THIRD = 0x04,  // the third data stream (converter measurements)
    PORT_MASK_NOISE = 0x08,  // noise data
};
// The 8-bit word and FlagA of every MI_RUN head; the device's own, sent as they stand.
constexpr std::uint8_t RUN_COMMAND_BYTE7 = 2;
constexpr std::uint8_t RUN_COMMAND_FLAGA = 0x80;

// Device statuses with a meaning of their own.
enum : int {
    DEV_STATUS_OK = 0,
    DEV_STATUS_CORRECTED = 1,
    DEV_STATUS_REQUEST = -32768,         // a frequency answer sent back as a new request
    DEV_STATUS_OUT_OF_RANGE = -32767,    // 0x8001: refused by the device plug-in: nothing of it fits the device
    DEV_STATUS_UNSUPPORTED = -32766,     // 0x8002
    DEV_STATUS_NOT_SUPPORTED = -32765,   // 0x8003: not supported by the device
    DEV_STATUS_GOOD_DATA = -32740,       // still good data
    DEV_STATUS_SWEEP_END = 20505,        // ends the sweep without a message
    DEV_STATUS_SWEEP_ABORT = 20506,      // aborts it without a message
};

// Why the device plug-in refused a parameter: the head word at byte 10 of an answer with status
// DEV_STATUS_OUT_OF_RANGE (0 when it says no more than the status). The packet is the one the client sent,
// values untouched, so a peer that reads only the status sees the same answer as before.
enum : int {
    DEV_REFUSAL_START_IS_STOP = 110,   // a sweep of several points whose start equals its stop
    DEV_REFUSAL_BEYOND_RANGE = 111,    // both ends of a sweep beyond one edge of the device's range
    DEV_REFUSAL_NOT_A_NUMBER = 112,    // a start, count, step or stop that is no number or beyond 64 bits
    DEV_REFUSAL_ONE_POINT_IN_RANGE = 113,  // one end on an edge of the range, the other beyond that edge
};

// The code of a command name ("MI_SET") or of a decimal number ("3"); -1 when unknown.
NEXOLIN_API int GetCommandID(const char* name);
// The ID of a parameter name ("P_FREQUENCY") or of a decimal number ("79"); -1 when unknown.
NEXOLIN_API int GetParameterID(const char* name);
inline int GetCommandID(const std::string& name)
{
    return GetCommandID(name.c_str());
}
inline int GetParameterID(const std::string& name)
{
    return GetParameterID(name.c_str());
}
// The name of a code or ID; "" when it has none.
NEXOLIN_API const char* GetCommandName(int code);
NEXOLIN_API const char* GetParameterName(int id);
