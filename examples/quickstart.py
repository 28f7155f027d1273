"""A first look at quenlight: what the native core offers."""

import quenlight


def main() -> None:
    print(f"quenlight core {quenlight.core_version}")
    print("functions:", ", ".join(name for name in quenlight.__all__ if name != "core_version"))


if __name__ == "__main__":
    main()
