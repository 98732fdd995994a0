/*
 * Constructs the application object first, then returns vxEditorMain's result as exit status.
 */
#include "vxapp.h"

int main(int argc, char** argv) {
    VXApp app(argc, argv);
    return vxEditorMain(app, argc, argv);
}
