#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Reelwright need,
# and nothing when they are all there already.
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    qtbase5-dev qtbase5-dev-tools
    nlohmann-json3-dev
    libzip-dev libarchive-dev
    openssl
    ffmpeg
    poppler-utils
    fonts-liberation
    clang libclang-rt-14-dev
    # The sources' layout is checked against .clang-format (make format-check).
    clang-format
    xauth xvfb
    dpkg-dev file
    desktop-file-utils appstream
    libxxhash-dev xxhash
    # Looks: LUT files read and camera transforms baked into cubes.
    libopencolorio-dev
    libxml2-utils python3
    # The Debian package's manual pages and its checks: help2man makes the
    # service's page, man renders both, lintian checks the package, systemd
    # (its systemd.pc and systemd-analyze) places and checks the user unit.
    help2man man-db lintian systemd
    # The farm tests' private cluster (scripts/slurm-cluster.sh): 8 packages,
    # 13 MB without the recommended plugin packages, none of which it uses.
    slurmctld slurmd slurm-client munge
    # A small exFAT volume for the test of names that differ only by case:
    # mkfs.exfat makes the image, exfat-fuse mounts it (FUSE, no kernel module).
    exfat-fuse exfatprogs
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
