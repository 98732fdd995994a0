#!/bin/sh
# Stands in the editor's place for the end-to-end test: holds the three
# exchange segments open, runs the real editor (VX_REAL_EDITOR, partner mode:
# no argument), and once it has ended copies the segments' final bytes into
# VX_CAPTURE, so the test can compare the layer vxhost wrote with exactly what
# the editor left. The editor removes the segments' names when it ends; the
# open descriptors still reach the data.
dir="/tmp/boost_interprocess_$USER/Orvex_IPC"
exec 3<"$dir/__orvexNimbra_param" 4<"$dir/__orvexNimbra_mask" 5<"$dir/__orvexNimbra_argb"
"$VX_REAL_EDITOR"
rc=$?
cat <&3 >"$VX_CAPTURE/param.bin"
cat <&4 >"$VX_CAPTURE/mask.bin"
cat <&5 >"$VX_CAPTURE/argb.bin"
exit $rc
