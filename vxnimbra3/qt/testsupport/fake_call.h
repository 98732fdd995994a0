// One recorded call of a plain-buffer entry point of the stand-in engine.
#pragma once

struct FakeCall {
    char name[32];
    const unsigned char* buffer;
    int stride, w, h;
    int args[10];
    const unsigned char* rgb;
    float ratio;
};
