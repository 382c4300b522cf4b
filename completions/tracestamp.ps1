# PowerShell completion for tracestamp: its options, a zone for --tz, a year
# for --year, files for -o and --output-dir, and for the traces files but the copies (*.txt). Load it from your profile:
#   . "$env:LOCALAPPDATA\Programs\tracestamp\tracestamp.ps1"
# (the installer puts it beside tracestamp.exe and leaves the profile alone).
Register-ArgumentCompleter -Native -CommandName tracestamp, tracestamp.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $options = @(
        @{ Name = '--date'; Tip = 'Put the date before the time of day' },
        @{ Name = '--iso'; Tip = "Write each moment in ISO 8601 with its zone's offset" },
        @{ Name = '--utc'; Tip = 'Write each moment in ISO 8601 in UTC' },
        @{ Name = '--tz'; Tip = "The time zone the trace's host was in" },
        @{ Name = '--year'; Tip = "The anchor's year, 1601 to 9999" },
        @{ Name = '--output'; Tip = 'Write the copy to PATH (- for standard output)' },
        @{ Name = '-o'; Tip = 'Write the copy to PATH (- for standard output)' },
        @{ Name = '--output-dir'; Tip = 'Write each copy into FOLDER' },
        @{ Name = '--keep-time'; Tip = "Give each copy its trace's modification time" },
        @{ Name = '--earlier'; Tip = "At a change of the clocks, take the anchor's earlier moment" },
        @{ Name = '--check'; Tip = 'Show what a run would take from each trace; write nothing' },
        @{ Name = '--help'; Tip = 'Show the help' },
        @{ Name = '-h'; Tip = 'Show the help' },
        @{ Name = '--version'; Tip = 'Show the version' },
        @{ Name = '-V'; Tip = 'Show the version' }
    )
    $words = $commandAst.CommandElements | ForEach-Object { $_.ToString() }
    $previous = if ($wordToComplete) { $words[-2] } else { $words[-1] }
    if ($previous -eq '--tz') {
        # The zone files that ship in the zoneinfo folder beside tracestamp.exe.
        $tool = Get-Command tracestamp.exe -ErrorAction SilentlyContinue
        $folder = if ($env:TZDIR) { $env:TZDIR } elseif ($tool) { Join-Path (Split-Path $tool.Source) 'zoneinfo' }
        if (-not $folder -or -not (Test-Path $folder)) { return }
        $root = (Resolve-Path $folder).Path.TrimEnd('\') + '\'
        return Get-ChildItem -Path $folder -Recurse -File |
            ForEach-Object { $_.FullName.Substring($root.Length).Replace('\', '/') } |
            Where-Object { $_ -like "$wordToComplete*" } |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }
    }
    if ($previous -eq '--year') {
        $year = (Get-Date).Year
        return @($year, ($year - 1)) | Where-Object { "$_" -like "$wordToComplete*" } |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new("$_", "$_", 'ParameterValue', "$_") }
    }
    $takesPath = $previous -eq '-o' -or $previous -eq '--output' -or $previous -eq '--output-dir'
    if ($wordToComplete -like '-*' -and -not $takesPath) {
        return $options | Where-Object { $_.Name -like "$wordToComplete*" } |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ParameterName', $_.Tip) }
    }
    # After -o and --output-dir, PowerShell completes file names itself.
    if ($takesPath) { return }
    # The traces: files and folders, but not the copies tracestamp wrote.
    $parent = Split-Path -Path $wordToComplete -Parent
    Get-ChildItem -Path "$wordToComplete*" -ErrorAction SilentlyContinue |
        Where-Object { $_.PSIsContainer -or $_.Name -notlike '*.txt' } |
        ForEach-Object {
            $text = if ($parent) { Join-Path $parent $_.Name } else { $_.Name }
            if ($text -match '\s') { $text = "'$text'" }
            [System.Management.Automation.CompletionResult]::new($text, $_.Name, 'ProviderItem', $_.FullName)
        }
}
