#!/bin/sh
# Placeholder demonstration: shows the banner of the built program.
"$1" --version || true
