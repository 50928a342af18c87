# The two commands of the README: `make run` and `make test`.
BUILD ?= build/default
# Where `make install` puts the application (bin/, libexec/lirm/, share/).
PREFIX ?= $(HOME)/.local
SANITIZE_BUILD ?= build/sanitize
JOBS ?= $(shell nproc)

.PHONY: deps configure build test test-sanitize bench run screenshots install clean format

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIRM_WERROR=ON

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	./scripts/run-tests $(BUILD)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLIRM_SANITIZE=ON -DLIRM_BUILD_BENCH=OFF -DLIRM_WERROR=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	./scripts/run-tests $(SANITIZE_BUILD)

bench: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRM_BUILD_TESTS=OFF -DLIRM_WERROR=ON
	cmake --build build/release -j $(JOBS)
	./scripts/run-bench build/release

# Builds the application (not the test suite) and starts it in the foreground;
# without a display it runs headless (offscreen). Ctrl+C quits it cleanly.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target lirm-app lirm lirm-unicode lirm-reaper
	$(BUILD)/bin/lirm-app

# Renders offscreen, light and dark, into build/screenshots/*.png: the design system's
# gallery at two widths, the main window on a demo home (also with the palette open),
# every page, the onboarding on an empty home, and the sheets, panels and the dock; each
# also by OpenGL on a virtual display (*-opengl.png).
screenshots: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target lirm-app test_app
	./scripts/screenshots $(BUILD)

# Builds the application and its helper and installs them under PREFIX (default ~/.local):
# bin/lirm-app, libexec/lirm/, share/lirm/, the desktop file and the icon.
install: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target lirm-app lirm lirm-unicode lirm-reaper
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf build

format:
	find LirmCore LirmIPC Helper App tests bench -name '*.[ch]pp' | xargs clang-format -i
