# Parsolet: `make run` starts the product, `make test` runs every test.
# Both install what they need first (scripts/setup: apt and npm).

ROOT := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD := $(ROOT)/build
SERVICE_HOST ?= 127.0.0.1
SERVICE_PORT ?= 3100

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

.PHONY: all setup build run test bench clean

all: build

setup:
	@"$(ROOT)/scripts/setup"

build: setup
	@if [ ! -f "$(ROOT)/CMakeLists.txt" ]; then \
	  echo "make: no CMakeLists.txt yet; nothing to build"; exit 0; \
	fi; \
	if [ ! -f "$(BUILD)/build.ninja" ]; then \
	  cmake -S "$(ROOT)" -B "$(BUILD)" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; \
	fi; \
	cmake --build "$(BUILD)"

# The service (when built) listens on $(SERVICE_HOST):$(SERVICE_PORT) and is
# stopped when the host exits; the host runs on the current X display.
run: build
	@if [ -z "$${DISPLAY:-}" ]; then \
	  echo "make run: no DISPLAY is set. Parsolet is an X11 desktop program:" >&2; \
	  echo "  run it from a terminal inside your X11 session (or with DISPLAY=:N)." >&2; \
	  exit 1; \
	fi; \
	if [ ! -x "$(BUILD)/host/parsolet" ]; then \
	  echo "make run: $(BUILD)/host/parsolet was not built" >&2; exit 1; \
	fi; \
	svc=""; \
	stop_service() { \
	  if [ -n "$$svc" ]; then kill "$$svc" 2>/dev/null || true; wait "$$svc" 2>/dev/null || true; fi; \
	}; \
	trap stop_service EXIT; \
	trap 'exit 130' INT; trap 'exit 143' TERM; \
	if [ -x "$(BUILD)/service/parsolet-service" ]; then \
	  echo "make run: starting the service on $(SERVICE_HOST):$(SERVICE_PORT)"; \
	  PARSOLET_SERVICE_LISTEN="$(SERVICE_HOST):$(SERVICE_PORT)" \
	    "$(BUILD)/service/parsolet-service" --host "$(SERVICE_HOST)" --port "$(SERVICE_PORT)" & \
	  svc=$$!; \
	fi; \
	"$(BUILD)/host/parsolet"

test: build
	@"$(ROOT)/scripts/test"

bench: build
	@shopt -s nullglob; ran=0; \
	for b in "$(ROOT)"/bench/*.sh; do \
	  [ -x "$$b" ] || continue; \
	  echo "== bench: $${b#$(ROOT)/}"; \
	  "$$b"; ran=1; \
	done; \
	[ "$$ran" = 1 ] || echo "make bench: no executable bench/*.sh yet"

clean:
	rm -rf "$(BUILD)" "$(ROOT)/pages/dist"
